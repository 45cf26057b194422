#!/usr/bin/env bash
# The numeric lines through a real terminal: out-of-range and empty numbers
# keep the operator on the line, a fifth digit is ignored, Backspace and
# Left erase, and a number in range is stored and moves the selection on.
source "$(dirname "$0")/lib.sh"
e2e_begin station-numeric-line

e2e_station s1
e2e_wait_field s1 3 58 "WRITE     "
e2e_keys s1 Down Down
e2e_wait_cursor s1 "1 5 58"

# Each step: keys sent on the record size line, then the field and the
# cursor (shown, row, column) that must follow. A key that changes nothing
# is followed by one whose effect tells whether it was ignored.
steps=(
    "5 0 0 0|5000|1 5 62"
    "Enter BSpace|500|1 5 61"          # 5000 is out of range: still on the line
    "BSpace BSpace BSpace||1 5 58"
    "Enter 8|8|1 5 59"                 # nothing typed: still on the line
    "BSpace 0 Enter BSpace||1 5 58"    # 0 is out of range
    "0 0 0 0 Enter BSpace|000|1 5 61"  # so is 0000
    "BSpace BSpace BSpace||1 5 58"
    "1 2 3 4|1234|1 5 62"
    "5 BSpace|123|1 5 61"              # the fifth digit was ignored
    "Left|12|1 5 60"                   # Left erases like Backspace
)
for step in "${steps[@]}"; do
    IFS='|' read -r keys field cursor <<<"$step"
    read -ra list <<<"$keys"
    e2e_keys s1 "${list[@]}"
    e2e_wait_field s1 5 58 "$(printf '%-10s' "$field")"
    e2e_wait_cursor s1 "$cursor"
    [[ $(e2e_attr_field s1 5 58 10) == RRRRRRRRRR ]] || e2e_fail "field not reversed after: $keys"
    [[ $(e2e_sync recordSize) == 4096 ]] || e2e_fail "record size stored after: $keys"
done

# 12 is in range: stored, shown bright, and the iterations line is next.
e2e_keys s1 Enter
e2e_wait_cursor s1 "1 6 58"
e2e_wait_sync recordSize 12
[[ $(e2e_field s1 5 58 10) == "12        " && $(e2e_attr_field s1 5 58 10) == BBBBBBBBBB ]] ||
    e2e_fail "record size line after accepting 12: $(e2e_row s1 5)"

# On the iterations line 1001 is refused and 1000 accepted; then the
# selection wraps round to the read/write line and the cursor is hidden.
e2e_keys s1 1 0 0 1 Enter BSpace
e2e_wait_field s1 6 58 "100       "
e2e_wait_cursor s1 "1 6 61"
[[ $(e2e_sync iterations) == 1 ]] || e2e_fail "1001 was stored"
e2e_keys s1 0 Enter
e2e_wait_sync iterations 1000
e2e_until 10 "read/write line selected" e2e_attr_field_is s1 3 58 RRRRRRRRRR
[[ $(e2e_cursor s1) == 0\ * ]] || e2e_fail "cursor still shown on the read/write line"
[[ $(e2e_field s1 6 58 10) == "1000      " ]] || e2e_fail "iterations shown: $(e2e_row s1 6)"

e2e_keys s1 Escape
e2e_expect_exit s1 0
