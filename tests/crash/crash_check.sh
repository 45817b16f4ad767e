#!/usr/bin/env bash
# Cuts the power under writers of results on one file system (ext4 or xfs)
# and counts what the disk keeps; fails when a writer shows less than it must.
#
# The disk: crashdisk (crashdisk.cpp) serves an image file through FUSE to a
# loop device (buffered, so every write and flush of the file system reaches
# it as a FUSE write or fsync). It holds each write in memory until the next
# flush; a cut drops what it holds, all of it or a random set of 4 KiB
# blocks, so a write of many blocks may come back torn. The file system on it
# sees a disk with a volatile write cache that loses power.
#
# A case is mount options, a writer (a shell command run with PICS, the
# pictures' directory; OUT, the results' directory, where every third picture
# has an old result; NEW, the expected new results, off the disk; WRITER and
# BATCH, the programs) and what it must show:
#   fails    some cut loses, empties, zeroes or tears a result: the disk can
#            fail a careless writer;
#   whole    every result is its old content or its new one, whole;
#   durable  whole, and after the writer exits 0 every result is new and no
#            temporary file (vemdo-*.tmp) is left. A cut before the exit may
#            leave temporary files: a named file made and not yet renamed
#            is in the journal once it commits, and no writer can unmake
#            it at a power cut. They take no result's name; a rerun's
#            pictures get new ones.
#   measure  counts only.
# Each case runs a short run (16 pictures) cut at each of its flushes in turn
# (at most max_flush_cuts, spread over them; the last point is past the
# end), and a long one (300 pictures) cut at random moments. A cut at a flush
# fails that flush; the writer gets EIO from then on. When the writer ends
# before its cut, one more file is written and fsync'ed first: the journal
# commit that the file system makes on its own a few seconds later, which
# makes the renames durable but not the data left to write back. Half of the
# long run's cuts come just after such a commit made at that moment.
# After each cut the image is mounted (replaying the journal), every result
# is looked at, and the file system is checked (e2fsck -fn, xfs_repair -n).
#
#   tests/crash/crash_check.sh FS CRASHDISK CRASH_WRITER VEMDO_BATCH
#   tests/crash/crash_check.sh FS CRASHDISK CRASH_WRITER VEMDO_BATCH EXPECT 'COMMAND'
# The second form runs only that writer, with default mount options; e.g.
#   ... ext4 ... durable '"$BATCH" --sync -q -t "$OUT" "$PICS"/*'
# ctest runs it as crash_ext4 and crash_xfs (ctest --test-dir build -L
# machine -j2: about a minute each on two idle cores; more under load).
# CRASH_SEED=N repeats a run's cut points (its timing aside). Needs root,
# /dev/fuse, a loop device, fusermount3 and the file system's tools (Debian:
# fuse3 e2fsprogs xfsprogs); exits 77 (skipped) without them.
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
filesystem=$1
crashdisk=$(absolute "$2")
export WRITER BATCH
WRITER=$(absolute "$3")
BATCH=$(absolute "$4")
shift 4
PATH=$PATH:/usr/sbin:/sbin

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "mounting file systems and loop devices needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -e /dev/loop-control ] || skip "no /dev/loop-control (loop devices)"
tools=(fusermount3 losetup mount umount md5sum)
case $filesystem in
  ext4) tools+=(mkfs.ext4 e2fsck) ;;
  xfs) tools+=(mkfs.xfs xfs_repair) ;;
  *) echo "crash_check.sh: no file system $filesystem (ext4, xfs)" >&2; exit 2 ;;
esac
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null ||
    skip "$tool missing (Debian: fuse3 mount e2fsprogs, xfsprogs for XFS)"
done
losetup -f >/dev/null 2>&1 || skip "no free loop device"
grep -qw "$filesystem" /proc/filesystems || modprobe "$filesystem" 2>/dev/null ||
  skip "the kernel cannot mount $filesystem"

readonly short_pictures=16 long_pictures=300 picture_bytes=65536
readonly max_flush_cuts=8 random_cuts=4
readonly seed=${CRASH_SEED:-$(date +%s)}
RANDOM=$seed

now() { local t=${EPOCHREALTIME//[!0-9]/}; echo "${t%???}"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# tmpfs keeps the images off the real disk and fast to copy.
scratch_parent=/dev/shm
[ -d "$scratch_parent" ] && [ -w "$scratch_parent" ] || scratch_parent=/tmp
work=$(mktemp -d "$scratch_parent/vemdo-crash.XXXXXX")
fuse_mount=$work/fuse
fs_mount=$work/fs
mkdir "$fuse_mount" "$fs_mount"
crashdisk_pid=
loop=

# mountpoint(1) cannot tell once a file system has shut down: its stat fails.
mounted() {
  local where
  while read -r _ where _; do [ "$where" = "$1" ] && return 0; done </proc/self/mounts
  return 1
}
stop_disk() {
  set +e
  if mounted "$fs_mount"; then
    umount "$fs_mount" 2>/dev/null || umount -l "$fs_mount"
  fi
  if [ -n "$loop" ]; then
    losetup -d "$loop"
    loop=
  fi
  if [ -n "$crashdisk_pid" ]; then
    mounted "$fuse_mount" && { fusermount3 -u "$fuse_mount" 2>/dev/null ||
      fusermount3 -u -z "$fuse_mount"; }
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$crashdisk_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$crashdisk_pid" 2>/dev/null && kill "$crashdisk_pid"
    wait "$crashdisk_pid" 2>/dev/null
    crashdisk_pid=
  fi
  set -e
}
trap 'stop_disk; rm -rf "$work"' EXIT

# Serves IMAGE through crashdisk and a loop device on it, in $loop.
start_disk() {
  "$crashdisk" "$1" "$fuse_mount" "$RANDOM$RANDOM" 2>>"$work/crashdisk.log" &
  crashdisk_pid=$!
  local tries
  for ((tries = 0; tries < 100; tries++)); do [ -e "$fuse_mount/disk" ] && break; sleep 0.02; done
  [ -e "$fuse_mount/disk" ] || fail "crashdisk did not start: $(cat "$work/crashdisk.log")"
  loop=$(losetup -f --show --direct-io=off "$fuse_mount/disk")
}
control() { printf '%s\n' "$*" >"$fuse_mount/control"; }
# Sets disk to crashdisk's words: flushes N writes N pending N dead 0|1 [kept ...].
disk=()
read_disk() { read -r -a disk <"$fuse_mount/control"; }

make_filesystem() {
  case $1 in
    ext4) mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    xfs) mkfs.xfs -q -f -K "$2" ;;
  esac
}
check_filesystem() {
  case $1 in
    ext4) e2fsck -fn "$2" ;;
    xfs) xfs_repair -n "$2" ;;
  esac
}

# The simulator's own check, on its file alone: a flushed write stays, an
# unflushed one is visible until the cut and then gone; a random cut keeps
# whole 4 KiB blocks, each the new one or the old; a cut armed at a flush
# fails that flush and keeps nothing after the one before.
check_simulator() {
  local image=$work/simulator.img here=$work/simulator blocks=64 block sum
  mkdir "$here"
  truncate -s 1M "$image"
  head -c $((blocks * 4096)) /dev/urandom >"$here/new"
  start_disk "$image"
  losetup -d "$loop"
  loop=
  local disk_file=$fuse_mount/disk
  dd if="$here/new" of="$disk_file" bs=4096 count=4 conv=notrunc,fsync status=none
  dd if="$here/new" of="$disk_file" bs=4096 skip=4 seek=4 count=$((blocks - 4)) conv=notrunc \
    status=none
  cmp -s -n $((blocks * 4096)) "$disk_file" "$here/new" ||
    fail "crashdisk: a write is not read back before the flush"
  control "cut random"
  read_disk
  [ "${disk[7]}" = 1 ] || fail "crashdisk: no cut: ${disk[*]}"
  ! dd if="$disk_file" of=/dev/null bs=4096 count=1 status=none 2>/dev/null ||
    fail "crashdisk: read after the cut"
  local kept_words=("${disk[@]:8}")
  stop_disk
  cmp -s -n $((4 * 4096)) "$image" "$here/new" || fail "crashdisk: a flushed write was lost"
  # Each block of the unflushed write, as it reached the image: all of it or none.
  head -c $((blocks * 4096)) "$image" | split -b 4096 -d -a 2 - "$here/image."
  split -b 4096 -d -a 2 "$here/new" "$here/new."
  local zero kept=0
  zero=$(head -c 4096 /dev/zero | md5sum | cut -d' ' -f1)
  declare -A new_block=()
  while read -r sum block; do new_block[${block##*.}]=$sum; done < <(md5sum "$here"/new.*)
  while read -r sum block; do
    block=${block##*.}
    if [ "$sum" = "${new_block[$block]}" ]; then
      kept=$((kept + 1))
    elif [ "$sum" != "$zero" ]; then
      fail "crashdisk: block $block of an unflushed write came back torn"
    fi
  done < <(md5sum "$here"/image.*)
  [ "$kept" -eq $((kept_words[1] + 4)) ] ||
    fail "crashdisk: $kept blocks on the image, but it says it ${kept_words[*]}"
  # Armed at the second flush: the write before it never reaches the image.
  truncate -s 0 "$image"
  truncate -s 1M "$image"
  start_disk "$image"
  losetup -d "$loop"
  loop=
  control "arm 2 none"
  dd if="$here/new" of="$disk_file" bs=4096 count=1 conv=notrunc,fsync status=none
  ! dd if="$here/new" of="$disk_file" bs=4096 skip=1 seek=1 count=1 conv=notrunc,fsync \
    status=none 2>/dev/null || fail "crashdisk: the flush it was armed to cut at succeeded"
  stop_disk
  cmp -s -n 4096 "$image" "$here/new" || fail "crashdisk: the first flushed write was lost"
  [ "$(head -c 8192 "$image" | tail -c 4096 | md5sum | cut -d' ' -f1)" = "$zero" ] ||
    fail "crashdisk: a write that was not flushed reached the image"
  echo "crashdisk: a random cut kept $((kept - 4)) of $((blocks - 4)) unflushed blocks, each whole"
  rm -rf "$here" "$image"
}
check_simulator

# The pictures, old results and the expected new results, made once in
# $work/data; each file system's starting image holds the first two.
data=$work/data
mkdir -p "$data"/{short,long,new,old}
head -c $((short_pictures * picture_bytes)) /dev/urandom |
  split -b $picture_bytes -d -a 2 --additional-suffix=.raw - "$data/short/s"
head -c $((long_pictures * picture_bytes)) /dev/urandom |
  split -b $picture_bytes -d -a 3 --additional-suffix=.raw - "$data/long/p"
"$BATCH" -q -t "$data/new" "$data"/short/*.raw "$data"/long/*.raw
declare -A old_sum new_sum
# The old result of every third picture: a copy of the picture, which no
# filtered result matches.
pictures=("$data"/short/*.raw "$data"/long/*.raw)
old_results=()
for ((n = 0; n < ${#pictures[@]}; n += 3)); do old_results+=("${pictures[n]}"); done
cp "${old_results[@]}" "$data/old/"
while read -r sum file; do old_sum[${file##*/}]=$sum; done < <(cd "$data/old" && md5sum -- *)
while read -r sum file; do new_sum[${file##*/}]=$sum; done < <(cd "$data/new" && md5sum -- *)
empty_sum=$(md5sum </dev/null | cut -d' ' -f1)
zeros_sum=$(head -c $picture_bytes /dev/zero | md5sum | cut -d' ' -f1)

make_base() {
  local fs=$1 options=$2 image=$work/base-$1.img
  truncate -s "$([ "$fs" = xfs ] && echo 320M || echo 128M)" "$image"
  start_disk "$image"
  make_filesystem "$fs" "$loop" >/dev/null
  mount -o "$options" "$loop" "$fs_mount"
  local run
  for run in short long; do
    mkdir "$fs_mount/$run-out"
    cp -r "$data/$run" "$fs_mount/$run"
  done
  cp "$data"/old/s* "$fs_mount/short-out/"
  cp "$data"/old/p* "$fs_mount/long-out/"
  stop_disk
}

# Looks at every result of RUN in the recovered file system at $fs_mount and
# sets the counts: new old (old content, or still missing when there was none)
# lost (had an old one, now missing) empty zeros (its size, all zero bytes)
# torn (anything else) temps stray (other files), and replaced: how many of
# lost to torn had an old result.
declare -A count
look_at_results() {
  local run=$1 name sum state
  count=([new]=0 [old]=0 [lost]=0 [empty]=0 [zeros]=0 [torn]=0 [replaced]=0 [temps]=0 [stray]=0)
  declare -A found=()
  # Through a file: a process substitution may still be in the directory when
  # it is unmounted.
  find "$fs_mount/$run-out" -type f -exec md5sum -- {} + >"$work/sums"
  while read -r sum name; do found[${name##*/}]=$sum; done <"$work/sums"
  for picture in "$data/$run"/*.raw; do
    name=${picture##*/}
    sum=${found[$name]-}
    unset "found[$name]"
    case $sum in
      "") [ -n "${old_sum[$name]-}" ] && state=lost || state=old ;;
      "${new_sum[$name]}") state=new ;;
      "${old_sum[$name]-}") state=old ;;
      "$empty_sum") state=empty ;;
      "$zeros_sum") state=zeros ;;
      *) state=torn ;;
    esac
    count[$state]=$((count[$state] + 1))
    if [ -n "${old_sum[$name]-}" ] && [[ $state != new && $state != old ]]; then
      count[replaced]=$((count[replaced] + 1))
    fi
  done
  for name in "${!found[@]}"; do
    [[ $name == vemdo-*.tmp ]] && count[temps]=$((count[temps] + 1)) ||
      count[stray]=$((count[stray] + 1))
  done
}

# The journal commit that the file system makes on its own every few seconds:
# the renames so far become durable, not the data still to be written back.
commit() { { echo commit >"$fs_mount/commit" && sync "$fs_mount/commit"; } 2>/dev/null || true; }

# run_once FS OPTIONS RUN COMMAND ARM_AT KEEP DELAY_MS [COMMIT]: a fresh copy
# of the file system's image, the writer over RUN, a cut (at flush ARM_AT;
# after DELAY_MS, if not empty, and a commit first if COMMIT is given; else
# when the writer is done and a commit), then recovery and the counts. ARM_AT 0 without a DELAY is a run without a cut: only the flushes
# are counted, into $flushes, and the time into $run_ms.
flushes=0 run_ms=0 writer_status=0 cut_note=
run_once() {
  local fs=$1 options=$2 run=$3 command=$4 arm_at=$5 keep=$6 delay=$7 commit_first=${8-} start
  cp --sparse=always "$work/base-$fs.img" "$work/disk.img"
  start_disk "$work/disk.img"
  mount -o "$options" "$loop" "$fs_mount"
  control "arm $arm_at $keep"
  start=$(now)
  (cd "$fs_mount" && PICS=$fs_mount/$run OUT=$fs_mount/$run-out NEW=$data/new \
    exec timeout 120 bash -c "$command") >"$work/writer.log" 2>&1 &
  local writer=$!
  if [ -n "$delay" ]; then
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    [ -z "$commit_first" ] || commit
    control "cut $keep"
  fi
  writer_status=0
  wait "$writer" || writer_status=$?
  run_ms=$(($(now) - start))
  read_disk
  [ "${disk[7]}" = 1 ] || commit
  if [ "$arm_at" = 0 ] && [ -z "$delay" ]; then
    read_disk
    flushes=${disk[1]}
    [ "$writer_status" -eq 0 ] || fail "$fs $command without a cut: exit $writer_status: $(cat "$work/writer.log")"
    stop_disk
    return
  fi
  control "cut $keep"
  read_disk
  cut_note="flush ${disk[1]}, ${disk[*]:8}"
  stop_disk
  loop=$(losetup -f --show "$work/disk.img")
  mount "$loop" "$fs_mount" || fail "$fs: the image does not mount after the cut"
  look_at_results "$run"
  umount "$fs_mount" || fail "$fs: cannot unmount the recovered file system"
  check_filesystem "$fs" "$loop" >"$work/fsck.log" 2>&1 ||
    fail "$fs: the file system is damaged after the cut: $(cat "$work/fsck.log")"
  losetup -d "$loop"
  loop=
}

status=0
# run_case FS OPTIONS EXPECT LABEL COMMAND
run_case() {
  local fs=$1 options=$2 expect=$3 label=$4 command=$5 run at keep cuts=0 started
  local -A total=([new]=0 [old]=0 [lost]=0 [empty]=0 [zeros]=0 [torn]=0 [replaced]=0 [temps]=0 [stray]=0)
  local not_new_after_exit=0 durable_exits=0 temps_after_exit=0
  started=$(now)
  [ -e "$work/base-$fs.img" ] || make_base "$fs" "$options"
  local schedule=()
  run_once "$fs" "$options" short "$command" 0 none ""
  local short_flushes=$flushes
  # Cut at each flush (the last one past the end: after the writer and the
  # commit), or at an even spread of them when there are too many.
  local points=$((short_flushes + 1)) n
  for ((n = 0; n < points && n < max_flush_cuts; n++)); do
    at=$((points <= max_flush_cuts ? n + 1 : 1 + n * (points - 1) / (max_flush_cuts - 1)))
    schedule+=("short $at")
  done
  run_once "$fs" "$options" long "$command" 0 none ""
  local long_ms=$run_ms
  for ((n = 0; n < random_cuts; n++)); do
    schedule+=("long $((RANDOM % (long_ms + long_ms / 5 + 1)))")
  done
  for point in "${schedule[@]}"; do
    read -r run at <<<"$point"
    keep=$([ $((cuts % 2)) -eq 0 ] && echo random || echo none)
    if [ "$run" = short ]; then
      run_once "$fs" "$options" short "$command" "$at" "$keep" ""
      where="flush $at of $points"
    elif [ $((cuts / 2 % 2)) -eq 0 ]; then
      run_once "$fs" "$options" long "$command" 0 "$keep" "$at" commit
      where="$at ms of $long_ms, after a commit"
    else
      run_once "$fs" "$options" long "$command" 0 "$keep" "$at"
      where="$at ms of $long_ms"
    fi
    cuts=$((cuts + 1))
    for key in "${!count[@]}"; do total[$key]=$((total[$key] + count[$key])); done
    if [ "$writer_status" -eq 0 ]; then
      durable_exits=$((durable_exits + 1))
      [ "${count[new]}" -eq "$([ "$run" = short ] && echo $short_pictures || echo $long_pictures)" ] || not_new_after_exit=$((not_new_after_exit + 1))
      temps_after_exit=$((temps_after_exit + count[temps]))
    fi
    printf '  %s %s %s cut at %s, keep %s: exit %s, new %d old %d lost %d empty %d zeros %d torn %d (replacing %d) temps %d stray %d; %s\n' \
      "$fs" "$label" "$run" "$where" "$keep" "$writer_status" "${count[new]}" "${count[old]}" \
      "${count[lost]}" "${count[empty]}" "${count[zeros]}" "${count[torn]}" "${count[replaced]}" \
      "${count[temps]}" "${count[stray]}" "$cut_note"
  done
  local broken=$((total[lost] + total[empty] + total[zeros] + total[torn]))
  local verdict=ok
  case $expect in
    fails) [ "$broken" -gt 0 ] || verdict="FAILED: no cut lost, emptied or tore a result" ;;
    whole) [ "$broken" -eq 0 ] || verdict="FAILED: results lost, empty or torn" ;;
    durable)
      [ "$broken" -eq 0 ] || verdict="FAILED: results lost, empty or torn"
      [ "$temps_after_exit" -eq 0 ] || verdict="FAILED: temporary files left after exit 0"
      [ "$not_new_after_exit" -eq 0 ] || verdict="FAILED: results not new after exit 0" ;;
    measure) ;;
    *) fail "unknown expectation $expect" ;;
  esac
  printf '%s %s (%s, expect %s): %d cuts (%d short-run flushes, long run %d ms): lost %d empty %d zeros %d torn %d (replacing %d) temps %d; %d of %d exits 0 left a result not new; %d s: %s\n' \
    "$fs" "$label" "$options" "$expect" "$cuts" "$short_flushes" "$long_ms" "${total[lost]}" \
    "${total[empty]}" "${total[zeros]}" "${total[torn]}" "${total[replaced]}" "${total[temps]}" \
    "$not_new_after_exit" "$durable_exits" $((($(now) - started) / 1000)) "$verdict"
  [ "$verdict" = ok ] || status=1
}

# The writers' shell expands these.
# shellcheck disable=SC2016
plain='cd "$PICS" && exec "$WRITER" plain "$NEW" "$OUT" *'
# shellcheck disable=SC2016
flushed='cd "$PICS" && exec "$WRITER" fsync "$NEW" "$OUT" *'
# shellcheck disable=SC2016
batch='exec "$BATCH" -q -t "$OUT" "$PICS"/*'
# shellcheck disable=SC2016
synced='exec "$BATCH" --sync -q -t "$OUT" "$PICS"/*'
echo "seed $seed (CRASH_SEED=$seed repeats the cut points)"
if [ $# -eq 2 ]; then
  run_case "$filesystem" defaults "$1" given "$2"
  exit $status
fi
# ext4 saves a result renamed over an older one on its own (auto_da_alloc
# starts its writeback at the rename), so the careless writer is shown
# failing without that.
case $filesystem in
  ext4) careless=noauto_da_alloc ;;
  xfs) careless=defaults ;;
esac
run_case "$filesystem" "$careless" fails plain-rename "$plain"
run_case "$filesystem" "$careless" whole fsync-rename "$flushed"
run_case "$filesystem" defaults measure vemdo-batch "$batch"
run_case "$filesystem" defaults durable vemdo-batch-sync "$synced"
exit $status
