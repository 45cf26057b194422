#!/usr/bin/env bash
# A station started while a test runs says it must wait, is counted but
# kept out of the running test, and joins once the test has ended.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-late-comer

# Station 1's writes are held until the test lets them go.
e2e_slow_test_file 1
e2e_stations 1
e2e_sequential_write s1 100
e2e_keys s1 F1
e2e_wait_field s1 16 35 "Test in Progress"

e2e_station s2
e2e_wait_field s2 0 0 "A test is in progress -- Must wait to start!"
e2e_wait_sync station 2
[[ $(e2e_sync_record) == "2 2 W S 4096 100 1" ]] || e2e_fail "sync record with the late-comer: $(e2e_sync_record)"
[[ $(e2e_data_record 2) == "255 0" ]] || e2e_fail "late-comer's data record: $(e2e_data_record 2)"
e2e_screen_lacks s2 "Vorlex" || e2e_fail "the late-comer shows the screen while the test runs"

e2e_pace 1 65536 0
e2e_wait_field s1 16 30 "Test completed successfully"
e2e_wait_prompt s1
e2e_wait_field s2 0 18 "Vorlex Network Performance Test V2.50"
e2e_screen_lacks s2 "Must wait to start" || e2e_fail "the notice stays after joining"
e2e_wait_field s2 4 58 "SEQUENTIAL"
e2e_wait_field s2 6 58 "100       "
e2e_wait_field s2 7 58 "2         "
# s1's average counts the late-comer, whose speed is still 0.
e2e_expect_figures 2 2 s1

# Both take part in the next test.
e2e_keys s2 F1
e2e_wait_each ">> Please Wait <<" s1 s2
for id in s1 s2; do
    e2e_wait_prompt "$id"
    [[ $(e2e_field "$id" 16 30 27) == "Test completed successfully" ]] || e2e_fail "$id after the second test: $(e2e_row "$id" 16)"
done
e2e_expect_figures 2 2 s1 s2

for id in s1 s2; do
    e2e_keys "$id" Escape
    e2e_expect_exit "$id" 0
done
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the last station left the sync file behind"
