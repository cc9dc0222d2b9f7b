#!/bin/bash
# build-rpm.sh SPEC OUTPUT WORKDIR: builds the binary package from the
# rendered SPEC into the file OUTPUT, using WORKDIR for rpmbuild's folders.
# Nothing of the caller's rpm set-up (~/.rpmmacros, its database) is used, so
# the package comes out the same on every machine.
set -u
prog=build-rpm

if [ "$#" -ne 3 ]; then
  echo "usage: $prog SPEC OUTPUT WORKDIR" >&2
  exit 2
fi
spec=$1 output=$2 work=$3

command -v rpmbuild >/dev/null 2>&1 || {
  echo "$prog: rpmbuild is missing (Debian package rpm)" >&2
  exit 1
}

rm -rf -- "$work" || exit 1
mkdir -p -- "$work/home" "$work/rpms" "$(dirname -- "$output")" || exit 1

# rpmbuild reads ~/.rpmmacros; a private HOME keeps the caller's out.
if ! HOME=$work/home rpmbuild -bb --quiet --target x86_64 \
  --define "_topdir $work" \
  --define "_tmppath $work/tmp" \
  --define "_rpmdir $work/rpms" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  "$spec" >"$work/rpmbuild.log" 2>&1; then
  cat -- "$work/rpmbuild.log" >&2
  echo "$prog: rpmbuild failed for $spec" >&2
  exit 1
fi

built=("$work"/rpms/*.rpm)
if [ "${#built[@]}" -ne 1 ] || [ ! -f "${built[0]}" ]; then
  echo "$prog: expected one package in $work/rpms" >&2
  exit 1
fi
mv -f -- "${built[0]}" "$output" || exit 1
