#!/usr/bin/env bash
# A group that mixes stations refreshing without the lock (NPTEST) and
# stations that lock for every refresh (NPTEST_LOCKING): they join and count
# each other, a change made at either kind shows at all, F1 at either kind
# runs the test at all, and every station shows the aggregate and average of
# the speeds all of them published.
source "$(dirname "$0")/lib.sh"
[[ -x ${NPTEST_LOCKING:-} ]] || e2e_fail "NPTEST_LOCKING must name the locking build of nptest"
e2e_begin stations-mixed-refresh
unlocked=$NPTEST

for n in 1 2 3 4; do e2e_slow_test_file "$n"; done
stations=(s1 s2 s3 s4)
for n in 1 2 3 4; do
    # s2 and s4 lock for every refresh.
    if ((n % 2 == 0)); then NPTEST=$NPTEST_LOCKING; else NPTEST=$unlocked; fi
    e2e_station "s$n"
    e2e_wait_field "s$n" 3 58 "WRITE     "
    for ((m = 1; m <= n; m++)); do e2e_wait_field "s$m" 7 58 "$n         "; done
done
NPTEST=$unlocked
[[ $(e2e_sync_record) == "4 4 W O 4096 1 0" ]] || e2e_fail "sync record after four joins: $(e2e_sync_record)"

# A choice made at a locking station, and a number at one that does not.
e2e_keys s2 Down
e2e_until 10 "I/O mode line selected at s2" e2e_attr_field_is s2 4 58 RRRRRRRRRR
e2e_type s2 s
for id in s1 s3 s4; do e2e_wait_field "$id" 4 58 "SEQUENTIAL"; done
e2e_keys s2 Up
e2e_set_iterations s3 50
for id in s1 s2 s4; do e2e_wait_field "$id" 6 58 "50        "; done
[[ $(e2e_sync_record) == "4 4 W S 4096 50 0" ]] || e2e_fail "sync record after the changes: $(e2e_sync_record)"

# Two runs, started at each kind of station in turn.
for starter in s1 s4; do
    for n in 1 2 3 4; do e2e_pace "$n" $((4096 * n)) 0.02; done
    e2e_keys "$starter" F1
    for id in "${stations[@]}"; do
        e2e_wait_field "$id" 16 30 "Test completed successfully"
        e2e_wait_prompt "$id"
    done
    [[ $(e2e_sync startTest) == 0 ]] || e2e_fail "countdown not back to 0 after F1 at $starter: $(e2e_sync_record)"
    e2e_expect_figures 4 4 "${stations[@]}"
done

for id in "${stations[@]}"; do
    e2e_keys "$id" Escape
    e2e_expect_exit "$id" 0
done
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the sync file is left after the last station left"
