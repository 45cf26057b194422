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
ended=$(($(date +%s%3N) - escAt))
AwaitScreen i "Select Options and press" 15 || Fail "$kind: the interactive station is not back at the prompt"
shownAggregate=$(Field i 10 71 9) shownFinal=$(Field i 12 58 10)

# The stations that finished: the agents but the frozen one, and the
# interactive one, which counts with the speed the agents read from its
# record (what its screen shows). The frozen one's record reads 0.
finished=()
for ((k = 2; k < count; k++)); do finished+=("a$k"); done
JudgeAggregate "$kind" "$count" "${finished[@]}"
read -r -a others <<<"$otherSpeeds"
[[ "${#others[@]}" == 2 && " $otherSpeeds" == *" $shownFinal "* && " $otherSpeeds" == *" 0.00 "* ]] ||
  Fail "$kind: the interactive station showed $shownFinal KB/s; its record and the frozen one's read '$otherSpeeds'"
want=$aggregate
[[ "$shownAggregate" == "$want" ]] ||
  Fail "$kind: the interactive station shows the aggregate '$shownAggregate', the finished stations' speeds sum to $want"
echo "$kind: $count stations on $hosts hosts, Esc gave up on the frozen one; every other station at the aggregate $want KB/s $ended ms after the Esc"

# The frozen station goes on and leaves; so do the others.
Signal "$frozen" CONT
Feed "$frozen" 'leave\n'
AllEndedWell "$kind" "${finished[@]}" "$frozen"
Key i Esc
rc=$(InteractiveStatus i 30)
[[ "$rc" == 0 ]] || Fail "$kind: the interactive station exited $rc"
SyncFileGone || Fail "$kind: the sync file is left behind"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
