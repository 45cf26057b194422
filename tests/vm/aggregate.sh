#!/usr/bin/env bash
# N agents on N stations of the VM, each on a host of its own, started all
# at once on one share of kind KIND: every station ends its test with the
# same aggregate, and that is the sum of the speeds the stations published.
#   aggregate.sh KIND N
set -uo pipefail
. "$(dirname "$0")/lib.sh"
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
kind=${1:?kind} count=${2:?station count}
dir=$(TestDir "$kind" aggregate)

# Two tests in a row: the second must not show the first's figures either.
runs=2
pids=()
for ((k = 1; k <= count; k++)); do
  VM_KIND=$kind "$testbed" run "$k" "$agent" --dir "$dir" --start-when "$count" --runs $runs \
    --set rw=W,mode=S,size=4096,iterations=100 >"$scratch/$k.out" 2>"$scratch/$k.err" &
  pids+=($!)
done
for ((k = 1; k <= count; k++)); do
  wait "${pids[$((k - 1))]}" || Fail "station $k exited $?: $(cat "$scratch/$k.err")"
done

for ((run = 1; run <= runs; run++)); do
  # What each station published in this run, and the aggregate it read.
  sum=0
  for ((k = 1; k <= count; k++)); do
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
