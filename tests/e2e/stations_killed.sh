#!/usr/bin/env bash
# A station killed outright during a long test stays counted: the others
# wait for it until Esc is pressed at one of them, then all show the
# aggregate.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-killed

# Station 3's writes are held: its run never ends.
e2e_three_with_a_stalled_third
kill -KILL "$(e2e_pid s3)"
e2e_expect_exit s3 137

# Nothing gives up on the killed station by itself. (The message is cleared
# and rewritten once a second, so each look waits for it to be back.)
until_time=$((SECONDS + 3))
while ((SECONDS < until_time)); do
    for id in s1 s2; do e2e_wait_waiting "$id" "Waiting for 1 other to finish" 5; done
    [[ $(e2e_sync startTest) == 1 ]] || e2e_fail "countdown changed without Esc: $(e2e_sync_record)"
    sleep 0.2
done

e2e_keys s2 Escape
for id in s1 s2; do
    e2e_wait_prompt "$id"
done
[[ $(e2e_sync_record) == "3 3 W S 4096 100 0" ]] || e2e_fail "sync record after the wait: $(e2e_sync_record)"
[[ $(e2e_data_record 3) == "255 0" ]] || e2e_fail "killed station's data record: $(e2e_data_record 3)"
e2e_expect_figures 3 3 s1 s2

# Esc in the wait was taken by the wait, not by the editor: both stay.
for id in s1 s2; do
    e2e_alive "$(e2e_pid "$id")" || e2e_fail "$id ended"
    e2e_keys "$id" Escape
    e2e_expect_exit "$id" 0
    e2e_expect_restored "$id"
done
