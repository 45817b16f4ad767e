#!/usr/bin/env bash
# Builds the container image from packaging/Containerfile, offline, with
# podman: the package-rpm preset's static programs, staged with their manual
# pages and the licence, in an image FROM scratch, saved as an OCI archive,
# build-image/vemdo-VERSION.oci.tar. Podman's own image store is left alone:
# the build uses one of its own in build-image/, and `podman load -i` takes
# the archive. Its times are SOURCE_DATE_EPOCH, or else the last commit's,
# so that one commit gives the same image, ID and bytes.
#   tools/build_image.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v podman >/dev/null || {
  echo "tools/build_image.sh: podman missing (Debian: apt-get install podman)" >&2
  exit 2
}

cmake --preset package-rpm >/dev/null
cmake --build --preset package-rpm
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package-rpm/CMakeCache.txt)
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"

out=$root/build-image
rm -rf "$out"
mkdir -p "$out"
DESTDIR=$out/stage cmake --install build-package-rpm --strip >/dev/null
# A store of its own, on vfs, which needs no overlay mount.
store=(--root "$out/store" --runroot "$out/run" --storage-driver vfs)
podman "${store[@]}" build --quiet --pull=never --squash --timestamp "$SOURCE_DATE_EPOCH" \
  --build-arg VERSION="$version" -f packaging/Containerfile -t "localhost/vemdo:$version" \
  "$out/stage"
# Saved as a directory, then put into the archive in one order with one
# time and owner, as podman's own archive has the time of the run.
podman "${store[@]}" save --quiet --format oci-dir -o "$out/oci" "localhost/vemdo:$version"
podman "${store[@]}" rmi --all >/dev/null
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode=go-w \
  -C "$out/oci" -cf "$out/vemdo-$version.oci.tar" .
rm -rf "$out/stage" "$out/store" "$out/run" "$out/oci"
echo "image: $out/vemdo-$version.oci.tar"
