#!/usr/bin/env bash
# Alt-F10 at one station makes every station leave: as tmux sends it
# (ESC [21;3~, xterm's spelling) and as rxvt-unicode sends it, Esc and then
# F10 (ESC ESC [21~), typed as raw bytes.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-alt-f10

round() {
    local prefix=$1 n m
    shift
    for n in 1 2 3; do
        e2e_station "$prefix$n"
        e2e_wait_field "$prefix$n" 3 58 "WRITE     "
        for ((m = 1; m <= n; m++)); do e2e_wait_field "$prefix$m" 7 58 "$(printf '%-10s' "$n")"; done
    done
    e2e_keys "${prefix}2" "$@"
    for n in 1 2 3; do
        e2e_expect_exit "$prefix$n" 0
        e2e_expect_restored "$prefix$n"
        [[ ! -e $(e2e_test_file "$n") ]] || e2e_fail "$prefix$n left its test file behind"
    done
    # Stations leaving at the same moment may each find another still
    # holding the sync file; what stays of it must show a group told to quit
    # (whose counts nobody reads again: the stations left them as they stood)
    # with every data record cleared. The next round's first station starts
    # the file afresh.
    if [[ -e $(e2e_sync_path) ]]; then
        record=$(e2e_sync_record)
        read -r _ most _ <<<"$record"
        [[ $most == -1 ]] || e2e_fail "sync file left with: $record"
        for n in 1 2 3; do
            [[ $(e2e_data_record "$n") == "0 0" ]] || e2e_fail "data record $n left with: $(e2e_data_record "$n")"
        done
        rm -f "$(e2e_sync_path)"
    fi
}

round x M-F10
round u -H 1b 1b 5b 32 31 7e
