#!/usr/bin/env bash
# Interactive stations and agents in one group: a change made at either kind
# shows at the other, F1 at an interactive station and "start" at an agent
# each run the test everywhere, every station shows the same aggregate, and
# Alt-F10 at an interactive station ends the agents with status 0.
source "$(dirname "$0")/lib.sh"
e2e_begin agents-mixed

# Test files drained at different paces: runs take a measurable time and
# the four speeds differ.
for n in 1 2 3 4; do e2e_slow_test_file "$n"; done
e2e_stations 2
e2e_agent a3
e2e_wait_event a3 '.event == "joined" and .station == 3 and .stations == 3' >/dev/null
e2e_agent a4
e2e_wait_event a4 '.event == "joined" and .station == 4 and .stations == 4' >/dev/null
for id in s1 s2; do e2e_wait_field "$id" 7 58 "4         "; done

# At an interactive station: sequential I/O and 100 iterations.
e2e_sequential_write s1 100
for id in a3 a4; do
    e2e_wait_event "$id" '.event == "parameters" and .mode == "S" and .iterations == 100 and .stations == 4' >/dev/null
done
# At an agent: the record size.
e2e_agent_send a3 "set size=2048"
for id in s1 s2; do e2e_wait_field "$id" 5 58 "2048      "; done
e2e_wait_event a4 '.event == "parameters" and .size == 2048' >/dev/null

for n in 1 2 3 4; do e2e_pace "$n" $((4096 * n)) 0.02; done

# Every station's aggregate and average after test number <run>.
expect_same_aggregate() {
    local run=$1 event id aggregate average
    for id in s1 s2; do
        e2e_wait_field "$id" 16 30 "Test completed successfully"
        e2e_wait_prompt "$id"
    done
    # Alike but for the station each event comes from.
    event=$(e2e_wait_event a3 '.event == "aggregate"' "$run" | jq -c 'del(.station)')
    [[ $(e2e_wait_event a4 '.event == "aggregate"' "$run" | jq -c 'del(.station)') == "$event" ]] ||
        e2e_fail "agents differ: $event"
    aggregate=$(jq -r '.aggregate | . * 100 | round | . / 100 | tostring' <<<"$event")
    average=$(jq -r '.average' <<<"$event")
    e2e_log "test $run: $event"
    # The sum of the four published speeds, in station order, as the data
    # records hold them.
    e2e_expect_figures 4 4 s1 s2
    for id in s1 s2; do
        [[ $(awk -v a="$(e2e_field "$id" 10 71 9)" 'BEGIN { printf "%.2f", a }') == \
            $(awk -v a="$aggregate" 'BEGIN { printf "%.2f", a }') ]] ||
            e2e_fail "$id shows aggregate $(e2e_field "$id" 10 71 9), the agents $aggregate"
        [[ $(awk -v a="$(e2e_field "$id" 13 71 9)" 'BEGIN { printf "%.2f", a }') == \
            $(awk -v a="$average" 'BEGIN { printf "%.2f", a }') ]] ||
            e2e_fail "$id shows average $(e2e_field "$id" 13 71 9), the agents $average"
    done
    [[ $(jq '.speeds | length' <<<"$event") == 4 ]] || e2e_fail "not four speeds: $event"
    for n in 1 2 3 4; do
        read -r inUse speed <<<"$(e2e_data_record "$n")"
        [[ $(jq ".speeds[$((n - 1))] | .station == $n and (.kb_per_sec * 100 | round) == $speed" <<<"$event") == true ]] ||
            e2e_fail "station $n published $speed, the agents report $event"
    done
}

# F1 at an interactive station runs the agents too.
e2e_keys s2 F1
for id in a3 a4; do
    e2e_wait_event "$id" '.event == "run" and .rw == "W" and .mode == "S" and .size == 2048 and .iterations == 100' >/dev/null
    e2e_wait_event "$id" '.event == "final" and .transfers == 100 and .bytes == 204800 and .completed' >/dev/null
done
expect_same_aggregate 1

# The results log: one line for each station of test 1, from the interactive
# stations and the agents alike, parsed back with the figures the agents
# reported; the agents' aggregate says all four reported.
log="$E2E_SHARE/NET\$TEST.LOG"
[[ $(jq -s 'length' "$log") == 4 ]] || e2e_fail "not four lines in the log: $(cat "$log")"
[[ $(jq -s '[.[].station] | sort == [1,2,3,4]' "$log") == true ]] || e2e_fail "stations in the log: $(cat "$log")"
[[ $(jq -s '[.[].program] | sort == ["nptest","nptest","nptest-agent","nptest-agent"]' "$log") == true ]] ||
    e2e_fail "programs in the log: $(cat "$log")"
[[ $(jq -s 'map(.start) | unique | length' "$log") == 1 ]] || e2e_fail "one group run has several starts: $(cat "$log")"
[[ $(jq -s 'all(.stations == 4 and .rw == "W" and .mode == "S" and .size == 2048 and .iterations == 100
               and .transfers == 100 and .bytes == 204800 and .completed and .latency_us.p50 > 0
               and .wall_end_us > .wall_start_us and (.clock.offset_us | type) == "number")' "$log") == true ]] ||
    e2e_fail "lines of the log: $(cat "$log")"
for id in a3 a4; do
    event=$(e2e_wait_event "$id" '.event == "aggregate"')
    [[ $(jq '.reported == 4 and .of == 4' <<<"$event") == true ]] || e2e_fail "$id: $event"
    n=${id#a}
    [[ $(jq -s --argjson final "$(e2e_wait_event "$id" '.event == "final"')" \
        ".[] | select(.station == $n) | .kb_per_sec == \$final.kb_per_sec and .program == \"nptest-agent\"" "$log") == true ]] ||
        e2e_fail "station $n's line differs from its final event"
done

# F2 at an interactive station lists the four speeds the agents report,
# slowest first; Esc there goes back to the parameters.
e2e_keys s1 F2
e2e_wait_for s1 "Speeds, slowest first"
slowest=$(jq -r '.speeds | min_by(.kb_per_sec) | "\(.station) \(.kb_per_sec)"' <<<"$(e2e_wait_event a3 '.event == "aggregate"')")
read -r station speed <<<"$slowest"
row=$(e2e_row s1 11)
[[ $row == *"$(printf '%7d   %12.2f' "$station" "$speed")"*"<< slowest"* ]] ||
    e2e_fail "F2 shows \"$row\" first, the agents' slowest is station $station at $speed"
for n in 12 13 14; do [[ $(e2e_row s1 $n) =~ ^.{15}\ +[1-4]\ +[0-9]+\.[0-9]{2} ]] || e2e_fail "F2 row $n: $(e2e_row s1 $n)"; done
e2e_keys s1 Escape
e2e_wait_field s1 16 30 "Test completed successfully"
e2e_wait_prompt s1

# "start" at an agent runs the interactive stations too.
e2e_agent_send a4 start
e2e_wait_event a3 '.event == "run"' 2 >/dev/null
expect_same_aggregate 2

# Alt-F10 at an interactive station: every station leaves, agents with 0.
e2e_keys s1 M-F10
for id in a3 a4; do
    e2e_expect_exit "$id" 0
    e2e_wait_event "$id" ".event == \"left\" and .reason == \"all-quit\"" >/dev/null
    [[ ! -s $E2E_DIR/$id.err ]] || e2e_fail "$id wrote on standard error: $(cat "$E2E_DIR/$id.err")"
done
for n in 1 2; do e2e_expect_exit "s$n" 0; done
for n in 1 2 3 4; do [[ ! -e $(e2e_test_file "$n") ]] || e2e_fail "test file $n left behind"; done
