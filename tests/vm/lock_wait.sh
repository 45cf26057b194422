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

names=(i1 i2)
StartInteractive i1 2 "$dir"
StartInteractive i2 3 "$dir"
for ((k = 3; k <= count; k++)); do
  own=(--runs 1)
  ((k == 3)) && own+=(--set "rw=W,mode=S,size=4096,iterations=$iterations")
  StartFed "a$k" "$(HostOf "$k" "$hosts")" "$dir" "$agent" "${own[@]}"
  names+=("a$k")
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
echo "$kind: lock held $((releasedAt - heldAt)) ms; the waiting stations told it $toldAfter ms after it was taken, all $count joined within $joinedAfter ms of the release"

Key i1 F1
for ((k = 3; k <= count; k++)); do
  AwaitOutput "a$k" '"event":"aggregate"' 120 || Fail "$kind: agent $k did not end the test"
done
for name in i1 i2; do
  AwaitScreen "$name" "Select Options and press" 20 && [[ -n "$(Field "$name" 10 71 9)" ]] ||
    Fail "$kind: $name shows no aggregate"
done

# Every station's published speed: the agents' own, the interactive ones'
# as the agents read them from their records (and as their screens show).
sum=0
numbers=" "
for ((k = 3; k <= count; k++)); do
  numbers+="$(Event "a$k" joined .station) "
  published=$(Event "a$k" final '.published // empty')
  [[ -n "$published" ]] || { Fail "$kind: no final figure at agent $k"; continue; }
  sum=$((sum + published))
done
speeds=$(Event a3 aggregate '.speeds')
others=()
for ((n = 1; n <= count + 1; n++)); do [[ "$numbers" == *" $n "* ]] || others+=("$n"); done
# The holder's number is 1; the interactive ones have the two left.
finals="$(Field i1 12 60 6) $(Field i2 12 60 6)"
read_speeds=""
for n in "${others[@]:1}"; do
  speed=$(jq -r --argjson n "$n" '.[] | select(.station == $n) | .kb_per_sec' <<<"$speeds")
  read_speeds+="$(awk -v s="${speed:-0}" 'BEGIN { printf "%.2f", s }') "
  sum=$((sum + $(awk -v s="${speed:-0}" 'BEGIN { printf "%d", s * 100 + 0.5 }')))
done
for final in $finals; do
  [[ " $read_speeds" == *" $final "* ]] || Fail "$kind: an interactive station showed $final KB/s, its record reads none of '$read_speeds'"
done
want=$(awk -v s="$sum" 'BEGIN { printf "%.2f", s / 100 }')
for ((k = 3; k <= count; k++)); do
  read -r got stations <<<"$(Event "a$k" aggregate '"\(.aggregate) \(.stations)"')"
  got=$(awk -v s="$got" 'BEGIN { printf "%.2f", s }')
  [[ "$got" == "$want" ]] || Fail "$kind: agent $k's aggregate is $got, the published speeds sum to $want"
  [[ "$stations" == "$count" ]] || Fail "$kind: agent $k counted $stations stations, not $count"
done
for name in i1 i2; do
  [[ "$(Field "$name" 10 71 9)" == "$want" ]] || Fail "$kind: $name shows the aggregate $(Field "$name" 10 71 9), the published speeds sum to $want"
done
echo "$kind: the test after the wait: $count stations, aggregate $want KB/s"

for ((k = 3; k <= count; k++)); do
  FedStatus "a$k"
  rc=$?
  ((rc == 0)) || Fail "$kind: agent $k exited $rc: $(tail -n 3 "$scratch/a$k.err")"
done
FedStatus h || Fail "$kind: the holder exited $?: $(tail -n 3 "$scratch/h.err")"
for name in i1 i2; do
  Key "$name" Esc
  rc=$(InteractiveStatus "$name" 30)
  [[ "$rc" == 0 ]] || Fail "$kind: $name exited $rc"
done
VM_KIND=$kind "$testbed" run 1 test ! -e "$dir/NET\$TEST.SYN" || Fail "$kind: the sync file is left behind"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
