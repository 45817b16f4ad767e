#!/usr/bin/env bash
# Checks the container image that tools/build_image.sh saved: its layers hold
# exactly the static programs, their manual pages, the licence and the working
# directory, and its entry point, run in its working directory on the example
# picture, gives what the reference gives, byte for byte. It runs the image
# with podman where podman may run containers; where the sandbox refuses that,
# it unpacks the image's root filesystem and runs the entry point there with
# chroot, and says so. Needs root, python3, and podman for the first way.
#   tools/check_image.sh ARCHIVE REFERENCE   # build-image/vemdo-VERSION.oci.tar, build/tests/vemdo_reference
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: tools/check_image.sh ARCHIVE REFERENCE" >&2; exit 2; }
archive=$(realpath "$1")
reference=$(realpath "$2")
fail() { echo "tools/check_image.sh: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/oci" "$scratch/rootfs"
tar -xf "$archive" -C "$scratch/oci"
# The image's one manifest: its layers unpacked in order into rootfs, their
# members listed, and the entry point and working directory, NUL-separated.
python3 - "$scratch/oci" "$scratch/rootfs" >"$scratch/members" 3>"$scratch/config" <<'PY'
import json, os, sys, tarfile
oci, rootfs = sys.argv[1:3]
def blob(digest):
    return os.path.join(oci, "blobs", *digest.split(":", 1))
index = json.load(open(os.path.join(oci, "index.json")))
if len(index["manifests"]) != 1:
    sys.exit("the archive holds %d images, not one" % len(index["manifests"]))
manifest = json.load(open(blob(index["manifests"][0]["digest"])))
config = json.load(open(blob(manifest["config"]["digest"])))["config"]
for layer in manifest["layers"]:
    with tarfile.open(blob(layer["digest"])) as tar:
        for member in tar.getmembers():
            print(member.name.strip("/").removeprefix("./"))
        tar.extractall(rootfs, numeric_owner=True)
with os.fdopen(3, "w") as out:
    out.write("\0".join([config.get("WorkingDir", "/")] + config["Entrypoint"]) + "\0")
PY
mapfile -d '' -t config <"$scratch/config"
workdir=${config[0]}
entrypoint=("${config[@]:1}")

expected='data
usr
usr/bin
usr/bin/vemdo
usr/bin/vemdo-batch
usr/share
usr/share/licenses
usr/share/licenses/vemdo
usr/share/licenses/vemdo/LICENSE
usr/share/man
usr/share/man/man1
usr/share/man/man1/vemdo-batch.1.gz
usr/share/man/man1/vemdo.1.gz'
listed=$(sort -u "$scratch/members")
if [ "$listed" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$listed") >&2 || true
  fail "the image holds other files than expected (above: < expected, > held)"
fi
echo "the image holds the $(wc -l <<<"$listed") expected files and directories, no others;" \
  "entry point ${entrypoint[*]} in $workdir"

"$reference" "$root/examples/vemdo-noise.256" "$scratch/expected.256"
# podman run, on a copy of the example mounted at the working directory.
mkdir "$scratch/data"
cp "$root/examples/vemdo-noise.256" "$scratch/data/"
ran=
if command -v podman >/dev/null; then
  store=(--root "$scratch/store" --runroot "$scratch/run" --storage-driver vfs)
  image=$(podman "${store[@]}" load --quiet -i "$archive" | sed -n 's/^Loaded image[^:]*: //p')
  if podman "${store[@]}" run --rm --network none -v "$scratch/data:$workdir" "$image" \
    2>"$scratch/podman.err"; then
    ran=podman
  elif grep -q 'OCI\|crun\|runc' "$scratch/podman.err"; then
    echo "podman run is refused here ($(tail -n 1 "$scratch/podman.err")):" \
      "running the entry point from the image's unpacked root filesystem with chroot instead"
  else
    cat "$scratch/podman.err" >&2
    fail "podman run $image failed"
  fi
  podman "${store[@]}" rmi --all >/dev/null 2>&1 || true
else
  echo "no podman here: running the entry point from the image's unpacked root filesystem with chroot"
fi
if [ -z "$ran" ]; then
  cp "$scratch/data/vemdo-noise.256" "$scratch/rootfs$workdir/"
  "$root/tools/run_in_root.sh" "$scratch/rootfs" "$workdir" "${entrypoint[@]}"
  cp "$scratch/rootfs$workdir/result_vemdo.256" "$scratch/data/"
  ran=chroot
fi
cmp "$scratch/data/result_vemdo.256" "$scratch/expected.256"
echo "the entry point (by $ran) filtered the example picture byte-exact"
mkdir "$scratch/rootfs$workdir/filtered"
cp "$root/examples/vemdo-noise.256" "$scratch/rootfs$workdir/"
"$root/tools/run_in_root.sh" "$scratch/rootfs" "$workdir" /usr/bin/vemdo-batch -t filtered vemdo-noise.256
cmp "$scratch/rootfs$workdir/filtered/vemdo-noise.256" "$scratch/expected.256"
echo "vemdo-batch from the image (by chroot) filtered it byte-exact too"
