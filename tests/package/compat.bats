#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2016  # run sets status and output; '$ORIGIN' is literal
# Built on Debian, run on Fedora: every ELF file the package ships may only
# need libraries Fedora has under the same soname, no Qt private API, no
# glibc newer than Fedora's oldest supported one, and no run path into the
# build machine; and each library it needs is named in the requirements.

load helpers

setup_file() {
  unpack_payload
}

setup() {
  package_setup
  mapfile -t ELF_FILES < <(
    find "$PAYLOAD" -type f -print0 | xargs -0 file -N -F '|' | awk -F'|' '$2 ~ /ELF/ {print $1}'
  )
}

# The sonames Fedora ships under the same name: Qt 6's public libraries,
# systemd's client library (sd-bus), the X11 client library (the tray's
# selection) and the basic C and C++ runtime.
allowed_soname() {
  [[ "$1" =~ ^(libQt6[A-Za-z]+\.so\.6|libcurl\.so\.4|libcrypto\.so\.3|libssl\.so\.3|libsystemd\.so\.0|libxcb\.so\.1|libwayland-client\.so\.0|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2)$ ]]
}

# The requirement that brings soname $1 on Fedora.
requirement_for() {
  case "$1" in
    libQt6WebEngine*.so.6 | libQt6WebChannel*.so.6 | libQt6Positioning*.so.6)
      echo qt6-qtwebengine ;;
    libQt6Quick*.so.6 | libQt6Qml*.so.6) echo qt6-qtdeclarative ;;
    libQt6*.so.6) echo qt6-qtbase-gui ;;
    ld-linux-x86-64.so.2) echo 'libc.so.6()(64bit)' ;;
    *) echo "$1()(64bit)" ;;
  esac
}

needed_of() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

@test "the package ships the program as an x86-64 executable" {
  [ "${#ELF_FILES[@]}" -ge 1 ]
  file -b "$PAYLOAD/opt/quillmere/quillmere" | grep -q 'ELF 64-bit LSB .*x86-64'
  run ! grep -qF .debug_info < <(readelf -S "$PAYLOAD/opt/quillmere/quillmere")
}

@test "only sonames Fedora ships, each one required by the package" {
  local requires elf soname bad=0
  requires=$(rpm -qp --requires "$RPM_FILE" 2>/dev/null)
  for elf in "${ELF_FILES[@]}"; do
    while IFS= read -r soname; do
      if ! allowed_soname "$soname"; then
        echo "${elf#"$PAYLOAD"} needs $soname, which is not on the Fedora list" >&2
        bad=1
      fi
      if ! grep -Fqx -- "$(requirement_for "$soname")" <<<"$requires"; then
        echo "${elf#"$PAYLOAD"} needs $soname, but the package does not require $(requirement_for "$soname")" >&2
        bad=1
      fi
    done < <(needed_of "$elf")
  done
  [ "$bad" -eq 0 ]
}

# The symbol versions that objdump -T lines on standard input name, and of
# those the ones Fedora lacks.
versions_in() {
  grep -o '([A-Za-z_]*[0-9][A-Za-z0-9_.]*)' | tr -d '()' | sort -u
}
offending() {
  local version
  while IFS= read -r version; do
    case "$version" in
      *PRIVATE_API*) echo "$version" ;;
      GLIBC_[0-9]*)
        [ "$(printf '%s\n%s\n' "${version#GLIBC_}" 2.36 | sort -V | tail -n 1)" = 2.36 ] || echo "$version"
        ;;
    esac
  done
}

@test "no Qt private API and nothing newer than GLIBC_2.36" {
  local elf found
  # The program's references are seen at all.
  objdump -T "$PAYLOAD/opt/quillmere/quillmere" | versions_in | grep -q '^GLIBC_2\.'
  for elf in "${ELF_FILES[@]}"; do
    found=$(objdump -T "$elf" | versions_in | offending)
    [ -z "$found" ] || {
      echo "${elf#"$PAYLOAD"} uses ${found//$'\n'/ }" >&2
      return 1
    }
  done
}

@test "the version check picks out a newer glibc and private Qt API" {
  run bash -c "$(declare -f versions_in offending); versions_in | offending" <<'SAMPLE'
0000000000000000      DF *UND*	0000000000000000 (GLIBC_2.38) strlcpy
0000000000000000      DF *UND*	0000000000000000 (Qt_6_PRIVATE_API) _ZN8QPrivate
0000000000000000      DF *UND*	0000000000000000 (GLIBC_2.36) puts
0000000000000000      DF *UND*	0000000000000000 (GLIBC_2.2.5) free
SAMPLE
  [ "$output" = $'GLIBC_2.38\nQt_6_PRIVATE_API' ]
}

@test "no run path into the build machine" {
  local elf path
  for elf in "${ELF_FILES[@]}"; do
    path=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    case "$path" in
      '' | '$ORIGIN') ;;
      *)
        echo "${elf#"$PAYLOAD"} has the run path $path" >&2
        return 1
        ;;
    esac
  done
}
