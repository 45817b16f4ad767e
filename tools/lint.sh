#!/usr/bin/env bash
# Checks every C++ source against .clang-format and .clang-tidy. Configures
# the default, fuzz and bench builds for their compile commands (no build).
#   tools/lint.sh          # check
#   tools/lint.sh --fix    # reformat in place first
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${sources[@]}"
fi
clang-format --dry-run --Werror "${sources[@]}"

for preset in default fuzz bench; do
  cmake --preset "$preset" >/dev/null
done
status=0
tidy() {
  local build=$1
  shift
  clang-tidy --quiet -p "$build" "$@" 2>/dev/null || status=1
}
mapfile -t program_and_tests < <(git ls-files 'app/*.cpp' 'image/*.cpp' 'filter/*.cpp' 'tests/*.cpp')
tidy build "${program_and_tests[@]}"
mapfile -t fuzzers < <(git ls-files 'fuzz/*.cpp')
tidy build-fuzz "${fuzzers[@]}"
mapfile -t benchmarks < <(git ls-files 'bench/*.cpp')
tidy build-bench "${benchmarks[@]}"
exit "$status"
