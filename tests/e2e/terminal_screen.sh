#!/usr/bin/env bash
# The terminal backend in a UTF-8 pane: the screen with its box characters,
# the three attributes, the cursor hidden on a choice line and shown on a
# numeric line, and the terminal as it was after Esc.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-screen

e2e_station s1 C.UTF-8
e2e_wait_field s1 3 58 "WRITE     "
e2e_expect_screen s1 "$E2E_LIB_DIR/golden-screen.txt"

# Attributes as the terminal shows them: labels and frame normal, values
# bright, the selected value reversed.
normal=$(printf '.%.0s' {1..80})
expected_attrs=(
    "1:$normal"
    "3:${normal:0:58}RRRRRRRRRR${normal:0:12}"
    "4:${normal:0:58}BBBBBBBBBB${normal:0:12}"
    "5:${normal:0:58}BBBBBBBBBB${normal:0:12}"
    "6:${normal:0:58}BBBBBBBBBB${normal:0:12}"
    "7:$normal"
    "10:$normal"
    "12:$normal"
    "18:$normal"
)
for entry in "${expected_attrs[@]}"; do
    row=${entry%%:*}
    want=${entry#*:}
    got=$(e2e_attrs s1 "$row")
    [[ $got == "$want" ]] || e2e_fail "attributes of row $row: got $got, want $want"
done

# Cursor: hidden on the two choice lines, shown at the value on a numeric line.
[[ $(e2e_cursor s1) == 0\ * ]] || e2e_fail "cursor shown on the read/write line: $(e2e_cursor s1)"
e2e_keys s1 Down
e2e_until 10 "I/O mode line selected" e2e_attr_field_is s1 4 58 RRRRRRRRRR
[[ $(e2e_cursor s1) == 0\ * ]] || e2e_fail "cursor shown on the I/O mode line: $(e2e_cursor s1)"
e2e_keys s1 Down
e2e_wait_cursor s1 "1 5 58"
[[ $(e2e_attr_field s1 5 58 10) == RRRRRRRRRR ]] || e2e_fail "record size line not reversed"
e2e_keys s1 Up
e2e_until 10 "I/O mode line selected again" e2e_attr_field_is s1 4 58 RRRRRRRRRR
[[ $(e2e_cursor s1) == 0\ * ]] || e2e_fail "cursor still shown after leaving the numeric line: $(e2e_cursor s1)"

# Raw mode: Ctrl-C, Ctrl-Z, Ctrl-\ and Ctrl-S reach the program as plain
# keys (ignored on a choice line): no signal, no stopped output.
e2e_keys s1 C-c C-z 'C-\' C-s
e2e_type s1 s
e2e_wait_field s1 4 58 "SEQUENTIAL"
e2e_alive "$(e2e_pid s1)" || e2e_fail "a control key ended the station"

e2e_keys s1 Escape
e2e_expect_exit s1 0
e2e_expect_restored s1
e2e_screen_lacks s1 "Vorlex" || e2e_fail "the program's screen is still shown after it ended"
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the only station left its sync file behind"
[[ ! -e $(e2e_test_file 1) ]] || e2e_fail "the station left its test file behind"
