#!/usr/bin/env bash
# A host cut off the file server for CUT seconds on kind KIND of the VM
# (`vm-testbed cut`, then `heal`): COUNT stations share HOSTS hosts, and the
# cut host carries several of them. Once while they idle at the parameters
# (one of them an interactive station on the cut host, which must say that
# the server does not answer and give its row back once it does), once
# while a test starts and runs at the others. No station ends on an
# error, and each test ends at every station with the same aggregate, the
# sum of the published speeds, counting COUNT stations.
#   outage.sh KIND COUNT HOSTS CUT
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/stations.sh"
trap 'for ((h = 1; h <= hosts; h++)); do "$testbed" heal $h 2>/dev/null; done; StationsCleanup' EXIT
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
kind=${1:?kind} count=${2:?station count} hosts=${3:?host count} cut=${4:?seconds}
cutHost=2
notResponding="File server not responding -- still trying"

# Agents P.FIRST..P.LAST of phase P, each leaving after one test; the last
# station starts it once all COUNT have joined.
Agents() {
  local phase=$1 first=$2 last=$3 k own
  for ((k = first; k <= last; k++)); do
    # Every one sets the same parameters: a start from a copy older than
    # another station's change would publish the copy's.
    own=(--runs 1 --set "rw=W,mode=S,size=4096,iterations=$iterations")
    ((k == count)) && own+=(--start-when "$count")
    StartFed "$phase.$k" "$(HostOf "$k" "$hosts")" "$dir" "$agent" "${own[@]}"
  done
}
Names() {
  local k
  for ((k = $2; k <= $3; k++)); do echo "$1.$k"; done
}
# Cuts the host for CUT seconds from when the cut is made; prints how long
# it was off, from the cut's return to the heal's.
Outage() {
  local began
  "$testbed" cut "$cutHost" || Fail "$kind: cannot cut host $cutHost"
  began=$(date +%s%3N)
  sleep "$cut"
  "$testbed" heal "$cutHost" || Fail "$kind: cannot heal host $cutHost"
  echo $(($(date +%s%3N) - began))
}

# Idle: station 1 interactive on the cut host, 2..COUNT-1 agents; the last
# agent comes after the cut and starts the test.
dir=$(TestDir "$kind" outage-idle)
iterations=50
StartInteractive idle_i "$cutHost" "$dir"
Agents idle 2 $((count - 1))
for name in $(Names idle 2 $((count - 1))); do
  AwaitOutput "$name" '"event":"joined"' 90 || Fail "$kind idle: $name did not join: $(tail -n 3 "$scratch/$name.err")"
done
AwaitField idle_i 6 58 4 "$iterations" 30 || Fail "$kind idle: the interactive station does not follow the parameters: $(Screen idle_i)"
((failures == 0)) || Finish
sleep 2
Outage >"$scratch/off" &
outage=$!
told=0
AwaitScreen idle_i "$notResponding" $((cut + 15)) && told=1
wait $outage
off=$(cat "$scratch/off")
healedAt=$(date +%s%3N)
((told)) || Fail "$kind idle: the interactive station on the cut host never said '$notResponding'"
AwaitField idle_i 18 15 65 "Select Options and press <F1> to start test, <ESC> to exit" 30 ||
  Fail "$kind idle: the interactive station's row is not given back after the heal: '$(Field idle_i 18 15 65)'"
backAfter=$(($(date +%s%3N) - healedAt))
Agents idle "$count" "$count"
agents=($(Names idle 2 "$count"))
for name in "${agents[@]}"; do
  AwaitOutput "$name" '"event":"aggregate"' 120 || Fail "$kind idle: $name did not end the test"
done
JudgeAggregate "$kind idle" "$count" "${agents[@]}"
AwaitScreen idle_i "Select Options and press" 20 && [[ "$(Field idle_i 10 71 9)" == "$aggregate" ]] ||
  Fail "$kind idle: the interactive station shows the aggregate '$(Field idle_i 10 71 9)', not $aggregate"
AllEndedWell "$kind idle" "${agents[@]}"
Key idle_i Esc
rc=$(InteractiveStatus idle_i 30)
[[ "$rc" == 0 ]] || Fail "$kind idle: the interactive station exited $rc"
echo "$kind idle: host $cutHost off $off ms under $count idle stations; its interactive station back $backAfter ms after the heal; aggregate $aggregate KB/s"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"

# Running: every station an agent. The test starts while the host is cut
# off, so the others run it and wait, and the cut host's stations, back,
# run theirs. (A station cut off after its own run, while it waits, reads
# the aggregate only once it is back; by then stations that left have taken
# their speeds with them.)
dir=$(TestDir "$kind" outage-run)
iterations=100
Agents run 1 $((count - 1))
for name in $(Names run 1 $((count - 1))); do
  AwaitOutput "$name" '"event":"joined"' 90 || Fail "$kind run: $name did not join: $(tail -n 3 "$scratch/$name.err")"
done
((failures == 0)) || Finish
Outage >"$scratch/off" &
outage=$!
sleep 2
Agents run "$count" "$count"
agents=($(Names run 1 "$count"))
wait $outage
off=$(cat "$scratch/off")
healedAt=$(date +%s%3N)
grep -q '"event":"run"' "$scratch/run.$count.out" || Fail "$kind run: the test did not start while host $cutHost was cut off"
for ((k = cutHost; k <= count; k += hosts)); do
  grep -q '"event":"final"' "$scratch/run.$k.out" && Fail "$kind run: run.$k ran while cut off"
done
for name in "${agents[@]}"; do
  AwaitOutput "$name" '"event":"aggregate"' 180 || Fail "$kind run: $name did not end the test"
done
doneAfter=$(($(date +%s%3N) - healedAt))
JudgeAggregate "$kind run" "$count" "${agents[@]}"
for name in "${agents[@]}"; do
  [[ "$(Event "$name" final .completed)" == true ]] || Fail "$kind run: $name's run did not complete"
done
AllEndedWell "$kind run" "${agents[@]}"
echo "$kind run: host $cutHost off $off ms under a test of $count stations started in the cut; all at the aggregate $doneAfter ms after the heal; aggregate $aggregate KB/s"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
