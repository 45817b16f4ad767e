#!/usr/bin/env bash
# Runs the recipes of docs/many-machines.md as written there, with the hosts
# node1 and node2, against real daemons that it starts for the run and stops
# after it: munged, slurmctld and slurmd as a one-node Slurm cluster, and an
# sshd on 127.0.0.1 that both host names reach. Every result is compared with
# a single vemdo run on its picture; a failed part is run again as the
# document says, and so is a Slurm task killed half-way, each to redo only
# the pictures without a result. The Snakemake workflow runs where snakemake is, and is
# skipped, saying so, where it is not. All the daemons' files are in a scratch directory; only
# /run/sshd, which sshd needs, is made outside it when missing.
# Exits 77 (skipped) when not root or a tool is missing.
#   tests/many_machines_check.sh VEMDO_BATCH VEMDO
set -euo pipefail
batch=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
vemdo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
recipes=$(cd "$(dirname "$0")/.." && pwd)/docs/many-machines.md
PATH=$PATH:/usr/sbin:/sbin
# Slurm's commands take these from the environment; a real cluster's must
# not reach this one, nor its scancel that one. nproc would answer with
# OpenMP's numbers instead of the processors a task may use.
unset "${!SLURM_@}" "${!SBATCH_@}" "${!SQUEUE_@}" "${!SINFO_@}" "${!SCANCEL_@}" \
  OMP_NUM_THREADS OMP_THREAD_LIMIT VEMDO_HOST

[ "$(id -u)" -eq 0 ] || { echo "skipped: Slurm's daemons and sshd are started as root"; exit 77; }
missing=()
for tool in parallel rsync perl ssh ssh-keygen sshd munged munge slurmctld slurmd sbatch sinfo squeue scancel; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: ${missing[*]} missing (Debian: slurm-wlm munge openssh-server rsync parallel)"
  exit 77
fi

now() { local t=${EPOCHREALTIME//[!0-9]/}; echo "${t%???}"; }
seconds() { local ms=$(($(now) - $1)); printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100)); }
fail() { echo "$*" >&2; exit 1; }

# Unix sockets (munge's, ssh's masters) take paths of at most 107 bytes.
work=$(mktemp -d /tmp/vemdo-machines.XXXXXX)
# munged wants every directory above its socket open to all.
chmod 0755 "$work"
daemons=()
slurmctld=
made_run_sshd=
remote_home=$(getent passwd root | cut -d: -f6)
[ -e "$remote_home/.parallel" ] && had_parallel_home=yes || had_parallel_home=

stop() {
  local status=$? pid i
  set +e
  # A job still running (a recipe failed or ran out of time) is ended first:
  # its processes would outlive slurmd.
  if [ -n "$slurmctld" ] && kill -0 "$slurmctld" 2>/dev/null &&
    [ -n "$(squeue -h -o %A 2>/dev/null)" ]; then
    scancel --user=root
    for i in {1..100}; do [ -z "$(squeue -h -o %A 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  if [ -e "$work/ssh/ssh_config" ]; then
    for host in node1 node2; do ssh -F "$work/ssh/ssh_config" -O exit "$host" >/dev/null 2>&1; done
  fi
  # The last started first, munged last.
  local stopped=() left=()
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    pid=${daemons[i]}
    stopped+=("$(cat "/proc/$pid/comm" 2>/dev/null || echo "?") $pid")
    kill -TERM "$pid" 2>/dev/null
    for _ in {1..50}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    kill -0 "$pid" 2>/dev/null && left+=("$pid")
  done
  # Said in the log, so that CI shows every daemon it started gone again.
  if [ ${#stopped[@]} -gt 0 ]; then
    local said
    said=$(printf ', %s' "${stopped[@]}")
    echo "stopped: ${said:2}${left:+; still running: ${left[*]}}"
  fi
  if [ "$status" -ne 0 ]; then
    for log in "$work"/logs/*; do
      [ -s "$log" ] && { echo "--- the end of $(basename "$log"):"; tail -n 15 "$log"; } >&2
    done
  fi
  [ -z "$made_run_sshd" ] || rmdir /run/sshd
  [ -n "$had_parallel_home" ] || rm -rf "$remote_home/.parallel"
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The fenced block after the document's marker line "<!-- tested: NAME -->".
recipe() {
  awk -v marker="<!-- tested: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$recipes" >"$2"
  [ -s "$2" ] || fail "no $1 recipe in $recipes"
}

start=$(now)
cd "$work"
mkdir logs munge slurm slurm/state slurm/spool ssh home bin ran
chmod 0755 munge

# Three free ports, held together until all are known, so that no two agree.
read -r ctld_port slurmd_port ssh_port < <(perl -MIO::Socket::INET -e '
  @s = map { IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0) or die } 1 .. 3;
  print join(" ", map { $_->sockport } @s), "\n"')

# munge, with a key of its own.
mungekey --create --keyfile="$work/munge/munge.key"
munged --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  </dev/null >>"$work/logs/munged.log" 2>&1 &
daemons+=($!)
for _ in {1..50}; do munge -S "$work/munge/munge.socket" -n >/dev/null 2>&1 && break; sleep 0.1; done
munge -S "$work/munge/munge.socket" -n >/dev/null || fail "munged did not start"

# A one-node cluster: this machine's processors as slurmd sees them; a task
# given one processor, not a core, unless it asks for more (CR_CPU), and bound
# to what it is given (task/affinity); completed jobs kept only 5 s, so that
# sbatch --wait polls every 2 s; array tasks started as soon as processors are
# free, not in waves 3 s apart (batch_sched_delay).
node=$(slurmd -C 2>/dev/null | head -n 1 | sed 's/^NodeName=[^ ]* //; s/ RealMemory=[^ ]*//')
cat >slurm/slurm.conf <<EOF
ClusterName=vemdo
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerParameters=batch_sched_delay=0
MinJobAge=5
ReturnToService=2
MailProg=/bin/true
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
NodeName=vemdo-node NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=vemdo Nodes=vemdo-node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" </dev/null >>logs/slurmctld.log 2>&1 &
slurmctld=$!
daemons+=($!)

# sshd on 127.0.0.1 only. A session's HOME is a scratch directory, so that bash
# reads no ~/.bashrc (root's may take a second a login), and its PATH leads to
# a vemdo-batch that notes the host it ran on, from VEMDO_HOST, which the
# client sends for node1 and node2.
[ -d /run/sshd ] || { mkdir -m 0755 /run/sshd && made_run_sshd=yes; }
ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
ssh-keygen -q -t ed25519 -N '' -f ssh/id
cp ssh/id.pub ssh/authorized_keys
cat >ssh/sshd_config <<EOF
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
MaxSessions 100
AcceptEnv VEMDO_HOST
SetEnv HOME=$work/home PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
EOF
echo "[127.0.0.1]:$ssh_port $(cat ssh/host_key.pub)" >ssh/known_hosts
cat >ssh/ssh_config <<EOF
Host node1
  SetEnv VEMDO_HOST=node1
Host node2
  SetEnv VEMDO_HOST=node2
Host *
  HostName 127.0.0.1
  Port $ssh_port
  User root
  IdentityFile $work/ssh/id
  IdentitiesOnly yes
  UserKnownHostsFile $work/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ControlMaster auto
  ControlPath $work/ssh/master-%n
  ControlPersist 120
  LogLevel ERROR
EOF
"$(command -v sshd)" -D -f ssh/sshd_config -E "$work/logs/sshd.log" </dev/null >/dev/null 2>&1 &
daemons+=($!)

slurmd -D -N vemdo-node -f "$SLURM_CONF" </dev/null >>logs/slurmd.log 2>&1 &
daemons+=($!)

# vemdo-batch as the recipes call it, by name from PATH: it notes the host
# (Slurm's tasks have none), the processors it may use and the names it was
# given, then runs the program under test.
cat >bin/vemdo-batch <<EOF
#!/bin/bash
set -o pipefail
log=$work/ran/\${VEMDO_HOST:-slurm}.\$\$.\$(nproc)
if [[ " \$* " == *" --files0-from=- "* ]]; then
  tee "\$log" | "$batch" "\$@"
else
  printf '%s\\0' "\${@: -1}" >"\$log"
  exec "$batch" "\$@"
fi
EOF
chmod +x bin/vemdo-batch
export PATH=$work/bin:$PATH HOME=$work/home
export PARALLEL_SSH="ssh -F $work/ssh/ssh_config"

for host in node1 node2; do
  for _ in {1..50}; do $PARALLEL_SSH "$host" true </dev/null >/dev/null 2>&1 && break; sleep 0.1; done
  # shellcheck disable=SC2016 # expanded by the remote shell
  [ "$($PARALLEL_SSH "$host" 'echo $VEMDO_HOST; command -v vemdo-batch' </dev/null)" = \
    "$host"$'\n'"$work/bin/vemdo-batch" ] || fail "ssh $host does not log in as it should"
done
for _ in {1..200}; do [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break; sleep 0.1; done
[ "$(sinfo -h -o %T)" = idle ] || fail "the Slurm node did not come up"
echo "set-up: $(seconds "$start") (munged, slurmctld, slurmd, sshd)"

# Pictures with the names that trouble scripts (spaces, a newline, a quote, a
# leading dash, a short one, which vemdo fills with zeros), the same base names
# in several directories, and 2,000 more as hard links to a few, for the recipes
# that share a list out.
picture() { head -c "${2:-65536}" /dev/urandom >"$1"; }
mkdir -p pictures/few pictures/many
for name in "p 1" "p 2" "new"$'\n'"line" "it's" "-dash"; do picture "pictures/few/$name.256"; done
picture pictures/few/short.256 1000
for day in day1 day2 "day 3"; do
  mkdir "pictures/few/$day"
  picture "pictures/few/$day/frame_0001.256"
  picture "pictures/few/$day/it's.256"
done
for n in {1..8}; do picture "source$n.256"; done
mkdir pictures/many/day{1..4}
perl -e 'for my $i (0 .. 1999) {
    my $name = sprintf("pictures/many/day%d/frame_%d.256", $i % 4 + 1, $i / 4 + 1001);
    link(sprintf("source%d.256", $i % 8 + 1), $name) or die "$name: $!\n";
  }'

# What a single vemdo run gives each picture, once a file, by inode.
mkdir single
declare -A want=()
while IFS= read -r -d '' inode && IFS= read -r -d '' file; do
  [ -z "${want[$inode]-}" ] || continue
  cp "$file" single/vemdo-noise.256
  (cd single && "$vemdo")
  want[$inode]=$(sha256sum <single/result_vemdo.256 | cut -c1-64)
done < <(find pictures -type f -printf '%i\0%p\0')

# Each picture's result must be what a single vemdo run gives it, and filtered
# must hold nothing else. One sha256sum for all, not a cmp a picture: a fork
# can cost 10 ms (under gVisor, say), and there are 2,000.
check() {
  local inode picture i count=0 found
  local -a pictures=() results=() wanted=() got=()
  while IFS= read -r -d '' inode && IFS= read -r -d '' picture; do
    pictures+=("$picture")
    results+=("filtered/$picture")
    wanted+=("${want[$inode]}")
  done < <(find pictures -type f -printf '%i\0%p\0')
  count=${#pictures[@]}
  found=$(find filtered -type f -printf . | wc -c)
  [ "$found" -eq "$count" ] || fail "$1: $found results for $count pictures"
  mapfile -d '' got < <(printf '%s\0' "${results[@]}" | xargs -0 sha256sum -z -- | cut -z -c1-64)
  for ((i = 0; i < count; i++)); do
    [ "${got[i]-}" = "${wanted[i]}" ] ||
      fail "$1: the result for $(printf %q "${pictures[i]}") is not what a single run makes"
  done
  echo "$1: $count pictures, each as a single run makes it"
}

# Each result's inode and modification time, sorted, to tell later which ones
# a rerun left alone: a result written again is a new file renamed into place.
results_now() { find filtered -type f -printf '%i %T@ %p\0' | LC_ALL=C sort -z; }

# After a rerun, given what results_now said before it: fails when a result
# that was there was written again; else sets kept, and redone to the number
# of results the rerun wrote.
kept_and_redone() {
  local before after
  results_now >results.after
  before=$(tr -cd '\0' <"$1" | wc -c)
  kept=$(LC_ALL=C comm -z -12 "$1" results.after | tr -cd '\0' | wc -c)
  after=$(tr -cd '\0' <results.after | wc -c)
  [ "$kept" -eq "$before" ] || fail "$2: $((before - kept)) of the $before results there were written again"
  redone=$((after - kept))
}

# What the wrapper noted since the last call, a line a host: its runs, the
# names they were given, and the numbers of processors they might use.
tally() {
  local file host names
  declare -A runs=() count=() processors=()
  for file in "$work"/ran/*; do
    [ -e "$file" ] || continue
    host=${file##*/}
    names=$(tr -cd '\0' <"$file" | wc -c)
    runs[${host%%.*}]=$((${runs[${host%%.*}]-0} + 1))
    count[${host%%.*}]=$((${count[${host%%.*}]-0} + names))
    processors[${host%%.*}]+=" ${host##*.}"
  done
  for host in "${!runs[@]}"; do
    echo "$host ${runs[$host]} ${count[$host]} $(tr ' ' '\n' <<<"${processors[$host]}" | sort -u | paste -sd, | sed 's/^,//')"
  done | sort
  rm -f "$work"/ran/*
}


hosts='s/^hosts=.*/hosts=node1,node2/'
# Runs a GNU parallel recipe block as written, with node1 and node2 for its
# hosts, into SCRIPT; checks every result, then leaves in tally.txt where the
# work went.
run_parallel_recipe() {
  local name=$1 script=$2 what=$3 t
  recipe "$name" recipe.sh
  sed "$hosts" recipe.sh >"$script"
  t=$(now)
  bash -eo pipefail "$script"
  check "$what ($(seconds "$t"))"
  tally >tally.txt
}

# GNU parallel over a shared directory: 2,000 pictures and the awkward ones, on
# both hosts.
mkdir shared
cd shared
cp -al ../pictures .
run_parallel_recipe parallel-shared shared.sh "GNU parallel, shared directory"
while read -r host runs names _; do echo "  $host filtered $names in $runs parts"; done <tally.txt
[ "$(awk '$1 ~ /^node[12]$/ && $3 > 0' tally.txt | wc -l)" -eq 2 ] || fail "not both hosts filtered pictures"
# A result that cannot be written (a directory stands in its place) fails its
# part; once that is mended, the parallel command with --resume-failed added
# runs that part alone again.
rm -rf filtered
mkdir -p "filtered/pictures/few/p 1.256"
status=0
bash -eo pipefail shared.sh 2>parallel.err || status=$?
[ "$status" -eq 1 ] || { cat parallel.err >&2; fail "GNU parallel exited $status, with one part failed"; }
rmdir "filtered/pictures/few/p 1.256"
parts=$(($(wc -l <vemdo.joblog) - 1))
sed -e '/^find /d' -e 's/--joblog vemdo.joblog/& --resume-failed/' shared.sh >resume.sh
grep -q -- --resume-failed resume.sh || fail "no --joblog vemdo.joblog in the parallel-shared recipe"
results_now >results.before
bash -eo pipefail resume.sh
again=$(($(wc -l <vemdo.joblog) - 1 - parts))
[ "$again" -eq 1 ] || fail "--resume-failed ran $again parts again, not the one that failed"
kept_and_redone results.before "--resume-failed"
[ "$redone" -eq 1 ] || fail "--resume-failed wrote $redone results, not the one missing"
check "  one part failed, then run again alone with --resume-failed ($kept results kept, $redone redone)"
tally >/dev/null
cd ..

# GNU parallel copying each picture over ssh and back: the awkward ones.
mkdir -p copy/pictures
cd copy
cp -al ../pictures/few pictures/
run_parallel_recipe parallel-transfer copy.sh "GNU parallel, pictures copied over ssh"
while read -r host runs _; do echo "  $host filtered $runs"; done <tally.txt
[ "$(awk '$1 ~ /^node[12]$/' tally.txt | wc -l)" -eq 2 ] || fail "not both hosts filtered pictures"
cd ..

# The Slurm array under sbatch --wait, within a time limit, on this node of
# whatever size; each task may use the processors Slurm gave it, one.
mkdir array
cd array
cp -al ../pictures .
recipe slurm-submit submit.sh
recipe slurm-array recipe.sh
mv recipe.sh vemdo.sbatch
t=$(now)
timeout 120 bash -eo pipefail submit.sh >/dev/null || fail "sbatch --wait failed, or took over 120 s"
check "Slurm array under sbatch --wait ($(seconds "$t"))"
tally >tally.txt
read -r host runs names processors <tally.txt
echo "  $runs tasks, each on $processors processor(s) of $(nproc)"
[ "$host $processors" = "slurm 1" ] || fail "the tasks were not bound to the one processor each was given"
# A task that fails, as above: sbatch --wait says so, its output file alone
# is not empty, and the task run again alone takes the same part.
rm -rf filtered slurm-*.out
mkdir -p "filtered/pictures/few/p 1.256"
status=0
timeout 120 sbatch --wait vemdo.sbatch >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "sbatch --wait exited $status, with one task failed"
failed=$(grep -l . slurm-*_*.out)
[ "$(wc -l <<<"$failed")" -eq 1 ] || fail "not one task's output is not empty: $failed"
task=${failed##*_}
task=${task%.out}
rmdir "filtered/pictures/few/p 1.256"
results_now >results.before
timeout 120 sbatch --wait --array="$task" vemdo.sbatch >/dev/null || fail "task $task failed again"
kept_and_redone results.before "task $task run again"
[ "$redone" -eq 1 ] || fail "task $task run again wrote $redone results, not the one missing"
check "  task $task failed, then run again alone ($kept results kept, $redone redone)"
# A task killed half-way: one picture in the middle of its part is a FIFO that
# no one writes, so the task stalls there, the results before it written, until
# scancel ends it. Run again alone, the picture now there, it keeps those and
# filters only the rest.
task=5
mapfile -d '' part < <(split -t '\0' -n "r/$task/16" pictures.list)
stall=$((${#part[@]} / 2))
printf 'filtered/%s\0' "${part[@]}" | xargs -0 rm --
rm "${part[stall]}"
mkfifo "${part[stall]}"
rm -f slurm-*.out
in_part() {
  local picture n=0
  for picture in "${part[@]}"; do [ ! -e "filtered/$picture" ] || n=$((n + 1)); done
  echo "$n"
}
t=$(now)
# Not under sbatch --wait, which would see the end only at its next poll.
job=$(sbatch --parsable --array="$task" vemdo.sbatch)
for _ in {1..300}; do [ "$(in_part)" -ge "$stall" ] && break; sleep 0.1; done
scancel "$job"
for _ in {1..300}; do [ -z "$(squeue -h -o %A)" ] && break; sleep 0.1; done
[ -z "$(squeue -h -o %A)" ] || fail "task $task did not end when cancelled"
grep -q CANCELLED "slurm-${job}_$task.out" || fail "the output of task $task does not say it was cancelled"
[ "$(in_part)" -eq "$stall" ] || fail "task $task left $(in_part) results, not the $stall before its FIFO"
rm "${part[stall]}"
ln "../${part[stall]}" "${part[stall]}"
results_now >results.before
timeout 120 sbatch --wait --array="$task" vemdo.sbatch >/dev/null || fail "task $task failed when run again"
kept_and_redone results.before "task $task run again"
[ "$redone" -eq $((${#part[@]} - stall)) ] ||
  fail "task $task run again wrote $redone results, not the $((${#part[@]} - stall)) missing"
echo "  task $task killed after $stall of its ${#part[@]} pictures, then run again alone ($(seconds "$t")): $stall kept, $redone redone"
check "  task $task run again"
tally >/dev/null
cd ..

# The Snakemake workflow, first on this machine, then on the Slurm cluster with
# one part failed, then run again. Each part must be one vemdo-batch run.
if command -v snakemake >/dev/null; then
  mkdir snakemake
  cd snakemake
  cp -al ../pictures .
  recipe snakemake-workflow Snakefile
  recipe snakemake-local local.sh
  # On Slurm in fewer parts, the document's way, so that this one-node cluster
  # runs them in two rounds, not eight.
  recipe snakemake-slurm slurm.sh
  slurm_parts=4
  sed -i "\$ s/\$/ --config parts=$slurm_parts/" slurm.sh
  parts=$(sed -n 's/^PARTS = int(config.get("parts", \([0-9]*\)))$/\1/p' Snakefile)
  [ -n "$parts" ] || fail "no PARTS = int(config.get(\"parts\", N)) in the Snakefile"
  picture_count=$(find pictures -type f -printf . | wc -c)
  # Runs a Snakemake command block; fails unless it exits as expected.
  snakemake_run() {
    local script=$1 outcome=$2 status=0
    timeout 300 bash -eo pipefail "$script" >snakemake.log 2>&1 || status=$?
    if { [ "$outcome" = ok ] && [ "$status" -ne 0 ]; } || { [ "$outcome" = failed ] &&
      { [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; }; }; then
      tail -n 30 snakemake.log >&2
      fail "$script exited $status, not $outcome"
    fi
  }
  t=$(now)
  VEMDO_HOST=local snakemake_run local.sh ok
  check "Snakemake, on this machine ($(seconds "$t"))"
  tally >tally.txt
  read -r host runs names _ <tally.txt
  echo "  $runs parts, $names pictures"
  [ "$host $runs $names" = "local $parts $picture_count" ] ||
    fail "not $parts vemdo-batch runs for $picture_count pictures: $(cat tally.txt)"

  # On Slurm, with a result that cannot be written, as above: the other parts
  # finish, and the same command run again runs the failed part alone.
  rm -rf filtered vemdo-parts slurm-*.out
  mkdir -p "filtered/pictures/few/p 1.256"
  t=$(now)
  snakemake_run slurm.sh failed
  done_parts=$(find vemdo-parts -name '*.done' | wc -l)
  [ "$done_parts" -eq $((slurm_parts - 1)) ] || fail "$done_parts parts done of $slurm_parts, with one failed"
  tally >tally.txt
  read -r host runs _ processors <tally.txt
  echo "Snakemake on Slurm, one part failing ($(seconds "$t")): $runs jobs, each on $processors processor(s) of $(nproc)"
  [ "$host $runs $processors" = "slurm $slurm_parts 1" ] ||
    fail "not $slurm_parts Slurm jobs of 1 processor: $(cat tally.txt)"
  [ -n "$(squeue -h -o %A)" ] && fail "Snakemake left Slurm jobs behind"
  rmdir "filtered/pictures/few/p 1.256"
  results_now >results.before
  t=$(now)
  snakemake_run slurm.sh ok
  tally >tally.txt
  read -r host runs _ <tally.txt
  [ "$host $runs" = "slurm 1" ] || fail "the run again ran $runs parts, not the one that failed"
  kept_and_redone results.before "the Snakemake run again"
  [ "$redone" -eq 1 ] || fail "the Snakemake run again wrote $redone results, not the one missing"
  check "  the failed part run again alone ($(seconds "$t"); $kept results kept, $redone redone)"
  cd ..
else
  echo "Snakemake: skipped, snakemake missing (Debian: snakemake)"
fi
echo "all: $(seconds "$start")"
