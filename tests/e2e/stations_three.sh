#!/usr/bin/env bash
# Three stations in one directory: numbering, a parameter change made at one
# shown at the others, F1 at one running the test at all three, the
# aggregate and average against the speeds published in the sync file, and
# Esc at every station in turn.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-three

# Each station writes its test file at its own pace, so every run
# takes a measurable time and the three speeds differ.
for n in 1 2 3; do e2e_slow_test_file "$n"; done

# Started one after another they get numbers 1, 2, 3, and every station
# counts all that have joined.
stations=(s1 s2 s3)
for n in 1 2 3; do
    e2e_station "s$n"
    e2e_wait_field "s$n" 3 58 "WRITE     "
    for ((m = 1; m <= n; m++)); do e2e_wait_field "s$m" 7 58 "$n         "; done
done
[[ $(e2e_sync_record) == "3 3 W O 4096 1 0" ]] || e2e_fail "sync record after three joins: $(e2e_sync_record)"
for n in 1 2 3; do
    [[ $(e2e_data_record "$n") == "255 0" ]] || e2e_fail "data record $n: $(e2e_data_record "$n")"
done

# A choice made at s1 shows at the others without a key pressed there.
e2e_keys s1 Down
e2e_until 10 "I/O mode line selected at s1" e2e_attr_field_is s1 4 58 RRRRRRRRRR
e2e_type s1 s
start=$(date +%s%N)
for id in s2 s3; do
    e2e_wait_field "$id" 4 58 "SEQUENTIAL"
    e2e_log "SEQUENTIAL shown at $id $((($(date +%s%N) - start) / 1000000)) ms after the key at s1"
done
e2e_keys s1 Up
# A number accepted at s2 shows at the others.
e2e_set_iterations s2 100
for id in s1 s3; do e2e_wait_field "$id" 6 58 "100       "; done

for n in 1 2 3; do e2e_pace "$n" $((8192 * n)) 0.02; done
e2e_keys s3 F1
for id in "${stations[@]}"; do
    e2e_wait_field "$id" 16 30 "Test completed successfully"
    e2e_wait_prompt "$id"
done
[[ $(e2e_sync startTest) == 0 ]] || e2e_fail "countdown not back to 0: $(e2e_sync_record)"

# The figures against the speeds the stations published (hundredths of KB/s).
total=0
speeds=()
for n in 1 2 3; do
    read -r inUse speed <<<"$(e2e_data_record "$n")"
    [[ $inUse == 255 ]] || e2e_fail "data record $n not in use: $(e2e_data_record "$n")"
    ((speed > 0)) || e2e_fail "station $n published no speed"
    speeds+=("$speed")
    own=$(e2e_field "s$n" 12 60 8)
    [[ ${own// /} == "$(awk -v s="$speed" 'BEGIN { printf "%.2f", s / 100 }')" ]] ||
        e2e_fail "s$n shows $own KB/s but published $speed"
done
e2e_log "published speeds (hundredths of KB/s): ${speeds[*]}"
expected_aggregate=$(awk -v a="${speeds[0]}" -v b="${speeds[1]}" -v c="${speeds[2]}" \
    'BEGIN { t = a / 100; t = b / 100 + t; t = c / 100 + t; printf "%.2f", t }')
expected_average=$(awk -v a="${speeds[0]}" -v b="${speeds[1]}" -v c="${speeds[2]}" \
    'BEGIN { t = a / 100; t = b / 100 + t; t = c / 100 + t; printf "%.2f", t / 3 }')
for id in "${stations[@]}"; do
    aggregate=$(e2e_field "$id" 10 71 9)
    average=$(e2e_field "$id" 13 71 9)
    [[ ${aggregate%% *} == "$expected_aggregate" ]] || e2e_fail "$id aggregate $aggregate, expected $expected_aggregate"
    [[ ${average%% *} == "$expected_average" ]] || e2e_fail "$id average $average, expected $expected_average"
    [[ $(e2e_attr_field "$id" 10 71 ${#expected_aggregate}) == "$(printf 'B%.0s' $(seq ${#expected_aggregate}))" ]] ||
        e2e_fail "$id aggregate not bright"
done

# Esc at each station in turn: each leaves with its terminal restored and
# its test file removed; only the last removes the sync file.
left=3
for id in "${stations[@]}"; do
    n=${id#s}
    e2e_keys "$id" Escape
    e2e_expect_exit "$id" 0
    e2e_expect_restored "$id"
    [[ ! -e $(e2e_test_file "$n") ]] || e2e_fail "$id left its test file behind"
    left=$((left - 1))
    if ((left > 0)); then
        [[ $(e2e_sync station) == "$left" ]] || e2e_fail "after $id left: $(e2e_sync_record)"
        [[ $(e2e_data_record "$n") == "0 0" ]] || e2e_fail "data record $n after leaving: $(e2e_data_record "$n")"
    else
        [[ ! -e $(e2e_sync_path) ]] || e2e_fail "the last station left the sync file behind"
    fi
done
