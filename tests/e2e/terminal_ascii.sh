#!/usr/bin/env bash
# The terminal backend without a UTF-8 locale: the box characters fall back
# to ASCII, the attributes stay; SIGTERM makes the station leave and gives
# the terminal back as it was.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-ascii

e2e_station s1 C
e2e_wait_field s1 3 58 "WRITE     "
e2e_expect_screen s1 "$E2E_LIB_DIR/golden-screen.txt" ascii
[[ $(e2e_attr_field s1 3 58 10) == RRRRRRRRRR ]] || e2e_fail "selected value not reversed: $(e2e_attrs s1 3)"
[[ $(e2e_attr_field s1 4 58 10) == BBBBBBBBBB ]] || e2e_fail "value not bright: $(e2e_attrs s1 4)"

kill -TERM "$(e2e_pid s1)"
e2e_expect_exit s1 143
e2e_expect_restored s1
e2e_screen_lacks s1 "Vorlex" || e2e_fail "the program's screen is still shown after it ended"
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the only station left its sync file behind"
[[ ! -e $(e2e_test_file 1) ]] || e2e_fail "the station left its test file behind"
