#!/usr/bin/env bash
# N agents on N stations of the VM, each on a host of its own, started all
# at once on one share of kind KIND: every station runs with the
# parameters station 1 set, and ends each test with the same aggregate,
# the sum of the speeds the stations published.
#   aggregate.sh KIND N
set -uo pipefail
. "$(dirname "$0")/lib.sh"
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
kind=${1:?kind} count=${2:?station count}
dir=$(TestDir "$kind" aggregate)

# Two tests in a row: the second must not show the first's figures either.
# Station 1 sets the parameters and starts the tests; the others take both
# from the sync file.
runs=2
parameters=rw=W,mode=S,size=4096,iterations=100
pids=()
for ((k = 1; k <= count; k++)); do
  own=(--runs $runs)
  ((k == 1)) && own+=(--start-when "$count" --set "$parameters")
  VM_KIND=$kind "$testbed" run "$k" "$agent" --dir "$dir" "${own[@]}" >"$scratch/$k.out" 2>"$scratch/$k.err" &
  pids+=($!)
done
for ((k = 1; k <= count; k++)); do
  wait "${pids[$((k - 1))]}" || Fail "station $k exited $?: $(cat "$scratch/$k.err")"
done

for ((run = 1; run <= runs; run++)); do
  # What each station published in this run, and the aggregate it read.
  sum=0
  for ((k = 1; k <= count; k++)); do
    ran=$(jq -s -r --argjson n "$run" '[.[] | select(.event == "run")][$n - 1] | "\(.rw) \(.mode) \(.size) \(.iterations)"' "$scratch/$k.out")
    [[ "$ran" == "W S 4096 100" ]] || Fail "$kind run $run: station $k ran with '$ran', not station 1's $parameters"
    published=$(jq -s -r --argjson n "$run" '[.[] | select(.event == "final")][$n - 1].published // empty' "$scratch/$k.out")
    [[ -n "$published" ]] || { Fail "run $run: no final figure at station $k"; continue; }
    sum=$((sum + published))
  done
  want=$(awk -v s="$sum" 'BEGIN { printf "%.2f", s / 100 }')
  for ((k = 1; k <= count; k++)); do
    got=$(jq -s -r --argjson n "$run" '[.[] | select(.event == "aggregate")][$n - 1].aggregate // empty' "$scratch/$k.out")
    got=$(awk -v s="$got" 'BEGIN { printf "%.2f", s }')
    [[ "$got" == "$want" ]] || Fail "$kind run $run: station $k's aggregate is $got, the published speeds sum to $want"
  done
  echo "$kind run $run: $count stations, aggregate $want KB/s"
done
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
