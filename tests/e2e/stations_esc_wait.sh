#!/usr/bin/env bash
# Esc at a station waiting for the others, typed as raw bytes.
#
# Races: Esc typed in the same second as the last station finishes. The
# wait takes the Esc (it gives up on one station, which by then has
# finished anyway) and the station stays: the Esc must never reach the
# editor, which would make the station leave.
#
# Count-outs: Esc at a station waiting for one that runs on; the countdown
# drops within the wait's pass. The time from the key to the drop is
# measured and printed (figures only; the bench script runs more trials).
#
# ESC_TRIALS sets the number of trials of each kind (3 unless set).
source "$(dirname "$0")/lib.sh"
e2e_begin stations-esc-wait

trials=${ESC_TRIALS:-3}
iterations=100
run_bytes=$((iterations * 4096))

# Station 2's writes are held: its run stands still until the test lets it
# finish by letting the run's bytes through.
e2e_slow_test_file 2
e2e_stations 2
e2e_sequential_write s1 "$iterations"
e2e_wait_field s2 6 58 "100       "

finish_s2() {
    e2e_allow 2 "$run_bytes"
}

# F1 at s1; returns once s1 waits for s2, whose run is held.
start_run() {
    e2e_keys s1 F1
    e2e_wait_field s2 16 35 "Test in Progress"
    e2e_wait_waiting s1 "Waiting for 1 other to finish"
}

# A pause of 0 to 0.99 s, so the key falls anywhere in the wait's second.
random_pause() { sleep "0.$(printf '%02d' $((RANDOM % 100)))"; }

expect_both_stay() {
    local id
    for id in s1 s2; do e2e_wait_prompt "$id"; done
    # An Esc left for s1's editor acts at once; a change made at s2 shows at
    # s1 only at its next refresh, up to a second later. Once s1 shows it,
    # s1 is known to have stayed.
    e2e_type s2 r
    e2e_wait_field s1 3 58 "READ      "
    e2e_type s2 w
    e2e_wait_field s1 3 58 "WRITE     "
    for id in s1 s2; do e2e_alive "$(e2e_pid "$id")" || e2e_fail "$1: $id left"; done
    [[ $(e2e_sync_record) == "2 2 W S 4096 $iterations 0" ]] || e2e_fail "$1: sync record $(e2e_sync_record)"
}

stayed=0
for ((trial = 1; trial <= trials; trial++)); do
    start_run
    random_pause
    if ((RANDOM % 2)); then
        e2e_keys s1 -H 1b
        finish_s2
    else
        finish_s2
        e2e_keys s1 -H 1b
    fi
    expect_both_stay "race $trial"
    stayed=$((stayed + 1))
done

latencies=()
for ((trial = 1; trial <= trials; trial++)); do
    start_run
    random_pause
    typed=$(date +%s%N)
    e2e_keys s1 -H 1b
    until [[ $(e2e_sync startTest) == 0 ]]; do
        (($(date +%s%N) - typed < 5000000000)) || e2e_fail "Esc did not count s2 out within 5 s"
        sleep 0.005
    done
    latency=$((($(date +%s%N) - typed) / 1000000))
    latencies+=("$latency")
    e2e_log "count-out $trial: countdown dropped $latency ms after the Esc"
    e2e_wait_prompt s1
    finish_s2
    expect_both_stay "count-out $trial"
done

sorted=$(printf '%s\n' "${latencies[@]}" | sort -n)
printf 'Esc as the last station finishes: station stayed in %d of %d trials\n' "$stayed" "$trials"
printf 'Esc count-out latency over %d trials: min %s ms, median %s ms, max %s ms\n' "$trials" \
    "$(head -1 <<<"$sorted")" "$(sed -n "$(((trials + 1) / 2))p" <<<"$sorted")" "$(tail -1 <<<"$sorted")"

for id in s1 s2; do
    e2e_keys "$id" Escape
    e2e_expect_exit "$id" 0
done
