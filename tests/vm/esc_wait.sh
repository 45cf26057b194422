#!/usr/bin/env bash
# Esc at a station waiting for the others, on kind KIND of the VM. COUNT
# stations share HOSTS hosts, started at once: an interactive one on host 1,
# agents on the others and beside it. One agent freezes (SIGSTOP, as a hung
# workstation) before the test starts, so the test waits for it. The
# interactive station finishes its run and waits; Esc there gives up on the
# frozen one: the countdown drops by one, every other station ends the test
# and shows the same aggregate, the sum of the speeds of the stations that
# finished. The frozen station then goes on, finds the test over and leaves
# with the others; every station ends with status 0.
#   esc_wait.sh KIND COUNT HOSTS
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/stations.sh"
trap StationsCleanup EXIT
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
kind=${1:?kind} count=${2:?station count} hosts=${3:?host count}
dir=$(TestDir "$kind" esc-wait)
iterations=100
frozen=a$count

StartInteractive i 1 "$dir"
for ((k = 2; k <= count; k++)); do
  own=(--runs 1)
  ((k == 2)) && own+=(--set "rw=W,mode=S,size=4096,iterations=$iterations")
  StartFed "a$k" "$(HostOf "$k" "$hosts")" "$dir" "$agent" "${own[@]}"
done
for ((k = 2; k <= count; k++)); do
  AwaitOutput "a$k" '"event":"joined"' 90 || Fail "$kind: agent $k did not join: $(tail -n 3 "$scratch/a$k.err")"
done
AwaitField i 7 58 4 "$count" 30 && AwaitField i 6 58 4 "$iterations" 30 ||
  Fail "$kind: the interactive station shows $(Field i 7 58 4) stations and $(Field i 6 58 4) iterations"
((failures == 0)) || Finish

Signal "$frozen" STOP
Key i F1
AwaitScreen i "Waiting for 1 other to finish" 120 ||
  { Fail "$kind: the interactive station does not wait for the frozen one: $(Field i 18 15 65)"; Finish; }
Key i Esc
escAt=$(date +%s%3N)
for ((k = 2; k < count; k++)); do
  AwaitOutput "a$k" '"event":"aggregate"' 30 || Fail "$kind: agent $k did not end the test after the Esc"
done
AwaitField i 18 15 65 ">> Please Wait <<" 10 || true
ended=$(($(date +%s%3N) - escAt))
AwaitScreen i "Select Options and press" 15 || Fail "$kind: the interactive station is not back at the prompt"
shownAggregate=$(Field i 10 71 9) shownFinal=$(Field i 12 60 6)

# The stations that finished: the agents but the frozen one, and the
# interactive one, whose number no agent has.
numbers=" "
sum=0
for ((k = 2; k <= count; k++)); do
  numbers+="$(Event "a$k" joined .station) "
  ((k == count)) && continue
  published=$(Event "a$k" final '.published // empty')
  [[ -n "$published" ]] || { Fail "$kind: no final figure at agent $k"; continue; }
  sum=$((sum + published))
done
frozenNumber=$(Event "$frozen" joined .station)
for ((n = 1; n <= count; n++)); do [[ "$numbers" == *" $n "* ]] || interactive=$n; done
speeds=$(Event a2 aggregate '.speeds')
mine=$(jq -r --argjson n "${interactive:-0}" '.[] | select(.station == $n) | .kb_per_sec' <<<"$speeds")
[[ -n "$mine" && "$(awk -v s="$mine" 'BEGIN { printf "%.2f", s }')" == "$shownFinal" ]] ||
  Fail "$kind: the interactive station showed $shownFinal KB/s, the agents read '$mine' from its record"
sum=$((sum + $(awk -v s="${mine:-0}" 'BEGIN { printf "%d", s * 100 + 0.5 }')))
want=$(awk -v s="$sum" 'BEGIN { printf "%.2f", s / 100 }')
frozenSpeed=$(jq -r --argjson n "${frozenNumber:-0}" '.[] | select(.station == $n) | .kb_per_sec' <<<"$speeds")
[[ "$(awk -v s="$frozenSpeed" 'BEGIN { printf "%.2f", s }')" == 0.00 ]] ||
  Fail "$kind: the frozen station's speed reads '$frozenSpeed', it never ran"
for ((k = 2; k < count; k++)); do
  read -r got stations <<<"$(Event "a$k" aggregate '"\(.aggregate) \(.stations)"')"
  got=$(awk -v s="$got" 'BEGIN { printf "%.2f", s }')
  [[ "$got" == "$want" ]] || Fail "$kind: agent $k's aggregate is $got, the finished stations' speeds sum to $want"
  [[ "$stations" == "$count" ]] || Fail "$kind: agent $k counted $stations stations, not $count"
done
[[ "$shownAggregate" == "$want" ]] ||
  Fail "$kind: the interactive station shows the aggregate '$shownAggregate', the finished stations' speeds sum to $want"
echo "$kind: $count stations on $hosts hosts, Esc gave up on the frozen one; every other station at the aggregate $want KB/s $ended ms after the Esc"

# The frozen station goes on and leaves; so do the others.
Signal "$frozen" CONT
Feed "$frozen" 'leave\n'
for ((k = 2; k <= count; k++)); do
  FedStatus "a$k"
  rc=$?
  ((rc == 0)) || Fail "$kind: agent $k exited $rc: $(tail -n 3 "$scratch/a$k.err")"
done
Key i Esc
rc=$(InteractiveStatus i 30)
[[ "$rc" == 0 ]] || Fail "$kind: the interactive station exited $rc"
VM_KIND=$kind "$testbed" run 1 test ! -e "$dir/NET\$TEST.SYN" || Fail "$kind: the sync file is left behind"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
