# shellcheck shell=bash
# wait_for_report FILE PID TENTHS: waits until FILE has something in it, for
# at most TENTHS tenths of a second and only while PID lives (a server that
# died writes nothing more). Returns 1 when FILE is still empty.
wait_for_report() {
  local file=$1 pid=$2 tenths=$3 _
  for _ in $(seq "$tenths"); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$file" ]
}
