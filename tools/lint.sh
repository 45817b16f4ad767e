#!/usr/bin/env bash
# Checks every C++ source against .clang-format and .clang-tidy, showing
# clang-tidy's own findings, and that each directory includes only the
# headers CONTRIBUTING.md ("Layout") allows it. The compile commands come from fresh
# configurations in a scratch directory (nothing is built), so your own build
# directories are left as they are.
#   tools/lint.sh          # check
#   tools/lint.sh --fix    # reformat in place first
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tidy_version=14
missing=()
mingw=x86_64-w64-mingw32-g++-posix
for tool in git cmake clang-format clang-tidy "clang++-$tidy_version" "$mingw"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tools/lint.sh: missing: ${missing[*]} (Debian: apt-get install clang-format clang-tidy clang-$tidy_version g++-mingw-w64-x86-64-posix)" >&2
  exit 2
fi

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${sources[@]}"
fi
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# Which directory's headers each directory may include: the rule is stated in
# CONTRIBUTING.md ("Layout"); this table is it.
declare -A may_include=([platform]="platform" [image]="image platform"
  [filter]="filter image" [app]="app filter image platform")
layering=0
for layer in "${!may_include[@]}"; do
  while IFS=: read -r file included; do
    directory=${included%%/*}
    if [[ " ${may_include[$layer]} " != *" $directory "* ]]; then
      echo "$file includes $included: $layer/ may include only from ${may_include[$layer]}" >&2
      layering=1
    fi
  done < <(git grep -o -E '^#include "[a-z_]+/[a-z_]+\.h"' -- "$layer/" | sed 's/#include "//; s/"$//')
done
[ "$layering" -eq 0 ] || { echo "tools/lint.sh: an include runs back up" >&2; exit 1; }
echo "layers: every include runs downwards"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Configures a build of the sources into $scratch/$1 for its compile commands.
configure() {
  local name=$1
  shift
  if ! cmake -S "$root" -B "$scratch/$name" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" \
    >"$scratch/$name.log" 2>&1; then
    cat "$scratch/$name.log" >&2
    echo "tools/lint.sh: configuring the $name build failed" >&2
    exit 2
  fi
}
clang=-DCMAKE_CXX_COMPILER="clang++-$tidy_version"
# The four configurations at once: each mostly waits for its compiler checks.
configure program "$clang" &
configured=($!)
configure fuzz "$clang" -DVEMDO_FUZZ=ON -DVEMDO_TESTS=OFF &
configured+=($!)
configure bench "$clang" -DVEMDO_BENCHMARKS=ON -DVEMDO_TESTS=OFF &
configured+=($!)
# The Windows-only sources as the MinGW-w64 cross build compiles them; its
# include directories on the command line, not in a response file.
configure windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
  -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF &
configured+=($!)
for pid in "${configured[@]}"; do
  wait "$pid" || exit 2
done

status=0
# Arguments for clang-tidy itself, before the files, when a build needs them.
tidy_args=()
# clang-tidy prints its findings on standard output and a count of warnings in
# headers it skipped on standard error; only the findings matter here. One
# clang-tidy a file, as many at a time as there are processors.
tidy() {
  local build=$1
  shift
  echo "clang-tidy: $* "
  printf '%s\0' "$@" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet -p "$scratch/$build" "${tidy_args[@]}" \
      2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2) ||
    status=1
}
mapfile -t program_and_tests < <(git ls-files 'app/*.cpp' 'image/*.cpp' 'filter/*.cpp' 'platform/*.cpp' 'tests/*.cpp' |
  grep -v -E '_windows\.cpp$')
tidy program "${program_and_tests[@]}"
# clang parses them for Windows with MinGW-w64's headers. It does not find
# Debian's MinGW libstdc++ by itself (its directory is named 12-posix, not a
# version), so those directories come from the MinGW g++.
tidy_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
while IFS= read -r directory; do
  tidy_args+=("--extra-arg=-isystem$directory")
done < <("$mingw" -E -v -x c++ /dev/null 2>&1 | sed -n '/^#include <...>/,/^End of search/p' |
  sed -n 's/^ \(.*\/include\/c++.*\)$/\1/p')
mapfile -t windows_only < <(git ls-files '*_windows.cpp')
tidy windows "${windows_only[@]}"
tidy_args=()
mapfile -t fuzzers < <(git ls-files 'fuzz/*.cpp')
tidy fuzz "${fuzzers[@]}"
mapfile -t benchmarks < <(git ls-files 'bench/*.cpp')
tidy bench "${benchmarks[@]}"
if [ "$status" -ne 0 ]; then
  echo "tools/lint.sh: clang-tidy found the problems above" >&2
fi
exit "$status"
