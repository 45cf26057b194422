#!/usr/bin/env bash
# The file server restarted under a group on kind KIND of the VM (nfs:
# knfsd stopped and started again, then its grace period; smb: smbd): once
# while every station idles at the parameters, once while a test runs. No
# station ends on an error, every station ends its test with the same
# aggregate, the sum of the speeds published, and the group's count of
# stations stays exact: a station that joins after the restart takes the
# next number of the same group (an SMB server loses the stations' locks on
# the sync file, and a joiner that found it held by nobody started a new
# group over the live one).
#   restart.sh KIND N
set -uo pipefail
. "$(dirname "$0")/lib.sh"
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
kind=${1:?kind} count=${2:?station count}
server=nfs
[[ "$kind" == smb ]] && server=smb

# Agents FIRST..LAST of phase P on their stations, each leaving after one
# test; station N starts it once all N have joined.
Agents() {
  local phase=$1 first=$2 last=$3 k
  for ((k = first; k <= last; k++)); do
    local start=()
    ((k == count)) && start=(--start-when "$count")
    Background "$scratch/$phase.$k" env VM_KIND="$kind" timeout 150 "$testbed" run "$k" "$agent" --dir "$dir" \
      "${start[@]}" --runs 1 --set "rw=W,mode=S,size=4096,iterations=$iterations" \
      >"$scratch/$phase.$k.out" 2>"$scratch/$phase.$k.err"
  done
}

# Waits until station K's output of phase P has an event E (60 s at most).
AwaitEvent() {
  local end=$(($(date +%s) + 60))
  until grep -q "\"event\":\"$3\"" "$scratch/$1.$2.out" 2>/dev/null; do
    (($(date +%s) >= end)) && return 1
    sleep 0.2
  done
}

Judge() {
  local phase=$1 k sum=0 published want got stations
  for ((k = 1; k <= count; k++)); do
    StatusOf "$scratch/$phase.$k"
    local rc=$?
    ((rc == 0)) || Fail "$kind $phase: station $k exited $rc: $(tail -n 3 "$scratch/$phase.$k.err")"
    published=$(jq -s -r '[.[] | select(.event == "final")][0].published // empty' "$scratch/$phase.$k.out")
    [[ -n "$published" ]] || { Fail "$kind $phase: no final figure at station $k"; continue; }
    sum=$((sum + published))
  done
  want=$(awk -v s="$sum" 'BEGIN { printf "%.2f", s / 100 }')
  for ((k = 1; k <= count; k++)); do
    got=$(jq -s -r '[.[] | select(.event == "aggregate")][0] | "\(.aggregate) \(.stations)"' "$scratch/$phase.$k.out")
    read -r got stations <<<"$got"
    got=$(awk -v s="$got" 'BEGIN { printf "%.2f", s }')
    [[ "$got" == "$want" ]] || Fail "$kind $phase: station $k's aggregate is $got, the published speeds sum to $want"
    [[ "$stations" == "$count" ]] || Fail "$kind $phase: station $k counted $stations stations, not $count"
  done
  echo "$kind $phase: $count stations, aggregate $want KB/s, restart: $restarted"
}

# The joined event of station K in phase P: "number count".
Joined() {
  jq -s -r '[.[] | select(.event == "joined")][0] | "\(.station) \(.stations)"' "$scratch/$1.$2.out"
}

# Idle: every station but the last joins, the server restarts, then the
# last one joins and starts the test.
dir=$(TestDir "$kind" restart-idle)
iterations=50
Agents idle 1 $((count - 1))
for ((k = 1; k < count; k++)); do
  AwaitEvent idle "$k" joined || Fail "$kind idle: station $k did not join"
done
restarted=$("$testbed" restart "$server" 2>&1 | tail -n 1)
sleep 3  # the stations' refreshes meet the restarted server
Agents idle "$count" "$count"
Judge idle
joined=$(Joined idle "$count")
[[ "$joined" == "$count $count" ]] || Fail "$kind idle: the station that joined after the restart got number and count '$joined', not '$count $count'"
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"

# Running: the server restarts while the test runs.
dir=$(TestDir "$kind" restart-run)
# Long enough a run that the restart falls within it: a station that sees
# the end of the countdown only after the server is back can find the
# stations that saw it before already gone, their data records cleared.
iterations=400
[[ "$kind" == smb ]] && iterations=1000
Agents run 1 "$count"
for ((k = 1; k <= count; k++)); do
  AwaitEvent run "$k" live || Fail "$kind run: station $k's test did not start"
done
restarted=$("$testbed" restart "$server" 2>&1 | tail -n 1)
Judge run
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
