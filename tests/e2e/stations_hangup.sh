#!/usr/bin/env bash
# The terminal of a station closes (its tmux session killed: SIGHUP, then a
# terminal that takes no more output) while it waits for the others and
# while its run is stalled: each leaves the group as Esc would (counted
# out, out of the countdown, data record cleared, test file removed) and
# its process ends; the others carry on without an Esc.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-hangup

e2e_gone() { ! kill -0 "$1" 2>/dev/null; }

# Station 3's writes are held: its run stalls.
e2e_three_with_a_stalled_third

# s2 waits, already counted out of the run: the countdown stays for s3.
pid=$(e2e_pid s2)
T kill-session -t =s2
e2e_until 10 "s2 ends after its terminal closed" e2e_gone "$pid"
[[ $(e2e_sync_record) == "2 3 W S 4096 100 1" ]] || e2e_fail "sync record after a hang-up in the wait: $(e2e_sync_record)"
[[ $(e2e_data_record 2) == "0 0" ]] || e2e_fail "data record 2: $(e2e_data_record 2)"
[[ ! -e $(e2e_test_file 2) ]] || e2e_fail "s2 left its test file behind"
e2e_wait_waiting s1 "Waiting for 1 other to finish" 5

# s3 is stuck in a write: leaving takes it off the countdown.
pid=$(e2e_pid s3)
T kill-session -t =s3
e2e_until 10 "s3 ends after its terminal closed" e2e_gone "$pid"
[[ $(e2e_sync_record) == "1 3 W S 4096 100 0" ]] || e2e_fail "sync record after a hang-up in a run: $(e2e_sync_record)"
[[ $(e2e_data_record 3) == "0 0" ]] || e2e_fail "data record 3: $(e2e_data_record 3)"
e2e_wait_prompt s1

e2e_keys s1 Escape
e2e_expect_exit s1 0
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the last station left the sync file behind"
