#!/usr/bin/env bash
# A station holds the sync record's lock for a while on kind KIND of the VM
# while COUNT more start at once over HOSTS hosts (two interactive ones, on
# hosts 2 and 3, agents for the rest): every one waits in its join, and past
# the lock's deadline the interactive ones say that another station holds
# the record. Once it is let go, every station joins, the group counts
# COUNT, a test started by F1 runs at all of them, and each ends it with the
# same aggregate, the sum of the published speeds. No station ends on an
# error.
#   lock_wait.sh KIND COUNT HOSTS
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/stations.sh"
trap StationsCleanup EXIT
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
synctool=${NPTEST_SYNCTOOL:?NPTEST_SYNCTOOL names the synctool program}
kind=${1:?kind} count=${2:?station count} hosts=${3:?host count}
dir=$(TestDir "$kind" lock-wait)
iterations=50
held="Sync record held by another station -- Esc gives up"

# The reply to the holder's Nth command (notices aside).
Reply() { grep -v '^notice' "$scratch/h.out" 2>/dev/null | sed -n "$1p"; }
AwaitReply() {
  local end=$(($(date +%s) + $2))
  until [[ -n "$(Reply "$1")" ]]; do
    (($(date +%s) >= end)) && return 1
    sleep 0.2
  done
}

StartFed h 1 "$dir" "$synctool"
Feed h 'join\nlock\n'
AwaitReply 2 60 && [[ "$(Reply 1)" == "ok 1" && "$(Reply 2)" == ok* ]] ||
  { Fail "$kind: the holder did not join and lock: $(Reply 1), $(Reply 2)"; Finish; }
heldAt=$(date +%s%3N)

agents=()
StartInteractive i1 2 "$dir"
StartInteractive i2 3 "$dir"
for ((k = 3; k <= count; k++)); do
  own=(--runs 1)
  ((k == 3)) && own+=(--set "rw=W,mode=S,size=4096,iterations=$iterations")
  StartFed "a$k" "$(HostOf "$k" "$hosts")" "$dir" "$agent" "${own[@]}"
  agents+=("a$k")
done
for name in i1 i2; do
  AwaitScreen "$name" "$held" 40 || Fail "$kind: $name does not tell the held lock: '$(Field "$name" 18 15 65)'"
done
toldAfter=$(($(date +%s%3N) - heldAt))
for ((k = 3; k <= count; k++)); do
  grep -q '"event":"joined"' "$scratch/a$k.out" && Fail "$kind: agent $k joined while the lock was held"
done
Feed h 'unlock\nleave\nquit\n'
AwaitReply 4 30 || Fail "$kind: the holder did not let go and leave: $(Reply 3), $(Reply 4)"
releasedAt=$(date +%s%3N)

for ((k = 3; k <= count; k++)); do
  AwaitOutput "a$k" '"event":"joined"' 60 || Fail "$kind: agent $k did not join after the release: $(tail -n 3 "$scratch/a$k.err")"
done
joinedAfter=$(($(date +%s%3N) - releasedAt))
for name in i1 i2; do
  AwaitField "$name" 7 58 4 "$count" 30 && AwaitField "$name" 6 58 4 "$iterations" 30 ||
    Fail "$kind: $name shows $(Field "$name" 7 58 4) stations and $(Field "$name" 6 58 4) iterations, row 18 '$(Field "$name" 18 15 65)'"
done
((failures == 0)) || Finish
echo "$kind: lock held $((releasedAt - heldAt)) ms; the waiting stations told it $toldAfter ms after it was taken, the agents joined within $joinedAfter ms of the release"

Key i1 F1
for ((k = 3; k <= count; k++)); do
  AwaitOutput "a$k" '"event":"aggregate"' 120 || Fail "$kind: agent $k did not end the test"
done
for name in i1 i2; do
  AwaitScreen "$name" "Select Options and press" 20 && [[ -n "$(Field "$name" 10 71 9)" ]] ||
    Fail "$kind: $name shows no aggregate"
done

# The interactive stations count with the speeds the agents read from
# their records, which must be what their screens show.
JudgeAggregate "$kind" "$count" "${agents[@]}"
for name in i1 i2; do
  [[ " $otherSpeeds" == *" $(Field "$name" 12 58 10) "* ]] ||
    Fail "$kind: $name showed $(Field "$name" 12 58 10) KB/s, its record reads none of '$otherSpeeds'"
  [[ "$(Field "$name" 10 71 9)" == "$aggregate" ]] ||
    Fail "$kind: $name shows the aggregate $(Field "$name" 10 71 9), the published speeds sum to $aggregate"
done
echo "$kind: the test after the wait: $count stations, aggregate $aggregate KB/s"

AllEndedWell "$kind" "${agents[@]}" h
for name in i1 i2; do
  Key "$name" Esc
  rc=$(InteractiveStatus "$name" 30)
  [[ "$rc" == 0 ]] || Fail "$kind: $name exited $rc"
done
SyncFileGone || Fail "$kind: the sync file is left behind"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
