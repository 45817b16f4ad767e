#!/usr/bin/env bash
# Checks the RPM as a RHEL-family user would get it: rpmlint finds no error
# (packaging/rpmlint.toml says which findings are by design), it holds exactly
# the expected files and requires no library, and installed into a scratch
# root with rpm it runs there, in that root alone, giving what the reference
# gives for the example picture, byte for byte.
#   tools/check_rpm.sh RPM REFERENCE     # REFERENCE: build/tests/vemdo_reference
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: tools/check_rpm.sh RPM REFERENCE" >&2; exit 2; }
rpm_file=$(realpath "$1")
reference=$(realpath "$2")

missing=()
for tool in rpm rpmlint perl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tools/check_rpm.sh: missing: ${missing[*]} (Debian: apt-get install rpm rpmlint)" >&2
  exit 2
fi
fail() { echo "tools/check_rpm.sh: $*" >&2; exit 1; }

echo "rpmlint: $rpm_file"
rpmlint -c "$root/packaging/rpmlint.toml" "$rpm_file" || fail "rpmlint finds errors in $rpm_file"

# The .deb's files, but the licence where RPM keeps licences and no Debian
# copyright or changelog (the changelog is in the header).
expected='/usr/bin/vemdo
/usr/bin/vemdo-batch
/usr/share/doc/vemdo
/usr/share/doc/vemdo/CONTRIBUTING.md.gz
/usr/share/doc/vemdo/README.md.gz
/usr/share/doc/vemdo/before-after.png
/usr/share/doc/vemdo/many-machines.md.gz
/usr/share/doc/vemdo/performance.md.gz
/usr/share/doc/vemdo/windows.md.gz
/usr/share/licenses/vemdo
/usr/share/licenses/vemdo/LICENSE
/usr/share/man/man1/vemdo-batch.1.gz
/usr/share/man/man1/vemdo.1.gz'
listed=$(rpm -qlp "$rpm_file")
if [ "$listed" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$listed") >&2 || true
  fail "rpm -qlp lists other files than expected (above: < expected, > listed)"
fi
echo "rpm -qlp: the $(wc -l <<<"$listed") expected files and directories, no others"
# Static programs: nothing to require but rpm's own features.
requires=$(rpm -qpR "$rpm_file" | grep -v '^rpmlib(' || true)
[ -z "$requires" ] || fail "the package requires $requires"
echo "rpm -qpR: no library or other package required"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
install_root=$scratch/root
mkdir -p "$install_root/work"
rpm --root "$install_root" --initdb
rpm --root "$install_root" -i --nodeps "$rpm_file"
rpm --root "$install_root" -q vemdo
rpm --root "$install_root" -V vemdo || fail "rpm -V finds the installed files changed"

cp "$root/examples/vemdo-noise.256" "$install_root/work/"
"$reference" "$root/examples/vemdo-noise.256" "$scratch/expected.256"
"$root/tools/run_in_root.sh" "$install_root" /work /usr/bin/vemdo
cmp "$install_root/work/result_vemdo.256" "$scratch/expected.256"
mkdir "$install_root/work/filtered"
"$root/tools/run_in_root.sh" "$install_root" /work /usr/bin/vemdo-batch -t filtered vemdo-noise.256
cmp "$install_root/work/filtered/vemdo-noise.256" "$scratch/expected.256"
echo "installed with rpm --root into a scratch root: vemdo and vemdo-batch ran there by chroot, byte-exact"
