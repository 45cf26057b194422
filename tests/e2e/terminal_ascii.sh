#!/usr/bin/env bash
# The terminal backend without a UTF-8 locale: the frame is drawn with the
# terminal's line-drawing set where its terminfo entry has one (acsc), in
# ASCII where it has none (sun); the attributes stay. SIGTERM, SIGINT and
# SIGHUP each make the station leave and give the terminal back as it was.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-ascii

e2e_station plain C -e E2E_PANE_TERM=sun
e2e_wait_field plain 3 58 "WRITE     "
e2e_expect_screen plain "$E2E_LIB_DIR/golden-screen.txt" ascii
[[ $(e2e_attr_field plain 3 58 10) == RRRRRRRRRR ]] || e2e_fail "selected value not reversed: $(e2e_attrs plain 3)"
e2e_keys plain Escape
e2e_expect_exit plain 0
e2e_expect_restored plain

e2e_station s1 C
e2e_wait_field s1 3 58 "WRITE     "
e2e_expect_screen s1 "$E2E_LIB_DIR/golden-screen.txt" acs
[[ $(e2e_attr_field s1 3 58 10) == RRRRRRRRRR ]] || e2e_fail "selected value not reversed: $(e2e_attrs s1 3)"
[[ $(e2e_attr_field s1 4 58 10) == BBBBBBBBBB ]] || e2e_fail "value not bright: $(e2e_attrs s1 4)"

for signal in TERM INT HUP; do
    id=s1
    if [[ $signal != TERM ]]; then
        id=$signal
        e2e_station "$id" C
        e2e_wait_field "$id" 3 58 "WRITE     "
    fi
    kill -"$signal" "$(e2e_pid "$id")"
    e2e_expect_exit "$id" $((128 + $(kill -l "$signal")))
    e2e_expect_restored "$id"
    e2e_screen_lacks "$id" "Vorlex" || e2e_fail "the program's screen is still shown after SIG$signal"
    [[ ! -e $(e2e_sync_path) ]] || e2e_fail "the only station left its sync file behind after SIG$signal"
    [[ ! -e $(e2e_test_file 1) && ! -e $(e2e_test_file 2) ]] || e2e_fail "test file left behind after SIG$signal"
done
