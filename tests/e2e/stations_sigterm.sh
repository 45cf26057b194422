#!/usr/bin/env bash
# SIGTERM at a station waiting for the others, at one whose run is stalled,
# and at an idle one: each leaves the group as Esc would (counted out, out
# of the countdown, data record cleared, test file removed, terminal
# restored) and ends with status 143.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-sigterm

# Station 3's writes are held: its run stalls.
e2e_slow_test_file 3
e2e_stations 4
e2e_sequential_write s1 100
e2e_wait_field s3 6 58 "100       "

e2e_keys s1 F1
e2e_wait_field s3 16 35 "Test in Progress"
for id in s1 s2 s4; do e2e_wait_waiting "$id" "Waiting for 1 other to finish"; done

# s2 waits, already counted out of the run: the countdown stays for s3.
kill -TERM "$(e2e_pid s2)"
e2e_expect_exit s2 143
e2e_expect_restored s2
[[ $(e2e_sync_record) == "3 4 W S 4096 100 1" ]] || e2e_fail "sync record after SIGTERM in the wait: $(e2e_sync_record)"
[[ $(e2e_data_record 2) == "0 0" ]] || e2e_fail "data record 2: $(e2e_data_record 2)"
[[ ! -e $(e2e_test_file 2) ]] || e2e_fail "s2 left its test file behind"
e2e_wait_waiting s1 "Waiting for 1 other to finish" 5

# s3 is stuck in a write: leaving takes it off the countdown, so the others
# stop waiting without an Esc.
kill -TERM "$(e2e_pid s3)"
e2e_expect_exit s3 143
e2e_expect_restored s3
[[ $(e2e_sync_record) == "2 4 W S 4096 100 0" ]] || e2e_fail "sync record after SIGTERM in a run: $(e2e_sync_record)"
[[ $(e2e_data_record 3) == "0 0" ]] || e2e_fail "data record 3: $(e2e_data_record 3)"
for id in s1 s4; do e2e_wait_prompt "$id"; done
e2e_expect_figures 4 2 s1 s4

# s4 is idle in the editor.
kill -TERM "$(e2e_pid s4)"
e2e_expect_exit s4 143
e2e_expect_restored s4
[[ $(e2e_sync_record) == "1 4 W S 4096 100 0" ]] || e2e_fail "sync record after SIGTERM when idle: $(e2e_sync_record)"
[[ $(e2e_data_record 4) == "0 0" ]] || e2e_fail "data record 4: $(e2e_data_record 4)"
[[ ! -e $(e2e_test_file 4) ]] || e2e_fail "s4 left its test file behind"

e2e_keys s1 Escape
e2e_expect_exit s1 0
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the last station left the sync file behind"
