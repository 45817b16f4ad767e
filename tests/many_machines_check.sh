#!/usr/bin/env bash
# Runs the recipes of docs/many-machines.md for more than one machine, exactly as written
# there, on this machine, and compares every result with a single vemdo run
# on that picture:
#  - GNU parallel over a shared folder, with the host list ":" (this machine);
#  - GNU parallel copying the pictures to a host and back, over ssh to
#    localhost, where that logs in without a password;
#  - the Slurm job array's script, run for each task id with Slurm's variables
#    set as Slurm sets them.
# Exits 77 (skipped) when GNU parallel is missing.
#   tests/many_machines_check.sh VEMDO_BATCH VEMDO
set -euo pipefail
batch=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
vemdo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
readme=$(cd "$(dirname "$0")/.." && pwd)/docs/many-machines.md
command -v parallel >/dev/null || { echo "GNU parallel is missing (Debian: parallel)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# vemdo-batch as the recipes call it, by name from PATH, on every "host".
mkdir "$work/bin"
ln -s "$batch" "$work/bin/vemdo-batch"
PATH=$work/bin:$PATH
export PATH
cd "$work"

# The fenced block after the document's marker line "<!-- tested: NAME -->".
recipe() {
  awk -v marker="<!-- tested: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}

# Pictures with the names that trouble scripts: spaces, a newline, a quote, a
# leading dash; a short one too, which vemdo fills with zeros.
mkdir pictures
for n in 1 2 3 4 5 6 7 8; do
  head -c 65536 /dev/urandom >"pictures/p $n.256"
done
head -c 65536 /dev/urandom >"pictures/new
line.256"
head -c 65536 /dev/urandom >"pictures/it's.256"
head -c 65536 /dev/urandom >"pictures/-dash.256"
head -c 1000 /dev/urandom >"pictures/short.256"
count=$(find pictures -name '*.256' | wc -l)

# What a single vemdo run gives each picture, made once for every recipe.
mkdir expected
find pictures -name '*.256' -print0 | while IFS= read -r -d '' picture; do
  rm -rf single
  mkdir single
  cp "$picture" single/vemdo-noise.256
  (cd single && "$vemdo")
  mv single/result_vemdo.256 "expected/$(basename "$picture")"
done
rm -rf single

# Each result must be what a single vemdo run gives its picture.
check() {
  found=$(find filtered -type f | wc -l)
  [ "$found" -eq "$count" ] || { echo "$1: $found results for $count pictures" >&2; exit 1; }
  find pictures -name '*.256' -print0 | while IFS= read -r -d '' picture; do
    name=$(basename "$picture")
    cmp "expected/$name" "filtered/$name" ||
      { echo "$1: the result for $picture differs from a single run" >&2; exit 1; }
  done
  echo "$1: $count pictures, each as a single run makes it"
  rm -rf filtered
}

recipe parallel-shared | sed 's/^hosts=.*/hosts=:/' >shared.sh
[ -s shared.sh ] || { echo "no parallel-shared recipe in $readme" >&2; exit 1; }
bash -eo pipefail shared.sh
check "GNU parallel, shared folder"

if ssh -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=accept-new localhost \
  "PATH=$work/bin:\$PATH vemdo-batch --version" >/dev/null 2>&1; then
  # The remote shell finds vemdo-batch through PATH, as on a real host.
  recipe parallel-transfer | sed 's/^hosts=.*/hosts=localhost/' >transfer.sh
  [ -s transfer.sh ] || { echo "no parallel-transfer recipe in $readme" >&2; exit 1; }
  sed -i "s|'mkdir -p filtered|'PATH=$work/bin:\$PATH; mkdir -p filtered|" transfer.sh
  bash -eo pipefail transfer.sh
  check "GNU parallel, files copied over ssh"
else
  echo "GNU parallel, files copied over ssh: left out, ssh localhost needs a password or is not there"
fi

recipe slurm-array >task.sh
[ -s task.sh ] || { echo "no slurm-array recipe in $readme" >&2; exit 1; }
find pictures -name '*.256' -print0 >pictures.list
mkdir -p filtered
tasks=$(sed -n 's/^#SBATCH --array=0-\([0-9]*\)$/\1/p' task.sh)
for id in $(seq 0 "$tasks"); do
  SLURM_ARRAY_TASK_ID=$id SLURM_ARRAY_TASK_COUNT=$((tasks + 1)) SLURM_CPUS_PER_TASK=2 bash task.sh
done
check "Slurm array, $((tasks + 1)) tasks"
