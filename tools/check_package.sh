#!/usr/bin/env bash
# Checks a .deb as Debian would: lintian with no error and no warning, and
# hardening-check on every program in it, whichever programs those are.
#   tools/check_package.sh                  # build-package/vemdo_*.deb
#   tools/check_package.sh path/to/file.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

missing=()
for tool in lintian hardening-check dpkg-deb readelf; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tools/check_package.sh: missing: ${missing[*]} (Debian: apt-get install lintian devscripts dpkg binutils)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  deb=$1
else
  debs=("$root"/build-package/vemdo_*.deb)
  [ -e "${debs[0]}" ] || {
    echo "tools/check_package.sh: no .deb in $root/build-package (cmake --workflow --preset package)" >&2
    exit 2
  }
  deb=${debs[0]}
fi

status=0
echo "lintian: $deb"
lintian --fail-on error,warning "$deb" || status=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
programs=()
while IFS= read -r -d '' file; do
  # ELF files only; the manual page and documents are not programs.
  if [ "$(head -c 4 "$file")" = $'\x7fELF' ]; then
    programs+=("$file")
  fi
done < <(find "$scratch" -type f -perm -u+x -print0 | sort -z)
if [ ${#programs[@]} -eq 0 ]; then
  echo "tools/check_package.sh: no program in $deb" >&2
  exit 1
fi
# Not control-flow protection: Debian 12's C start files carry no CET mark,
# so no program linked there gets one, /usr/bin/ls neither; the compiler's
# -fcf-protection is on all the same.
for program in "${programs[@]}"; do
  hardening-check --nocfprotection "$program" | sed "s|$scratch||" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "tools/check_package.sh: $deb fails the checks above" >&2
fi
exit "$status"
