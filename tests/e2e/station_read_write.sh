#!/usr/bin/env bash
# A read test right after start-up finds an empty test file: the run is
# aborted and the operator reminded of the write test. A write test, then a
# read test with the same parameters, both complete.
source "$(dirname "$0")/lib.sh"
e2e_begin station-read-write

blank=$(printf '%65s' '')
e2e_station s1
e2e_wait_field s1 3 58 "WRITE     "

e2e_type s1 r
e2e_wait_field s1 3 58 "READ      "
e2e_run_alone s1
[[ $(e2e_field s1 16 15 65) == "$(printf '%-65s' '          Test aborted due to I/O failure')" ]] ||
    e2e_fail "row 16 after the read test: $(e2e_row s1 16)"
[[ $(e2e_field s1 17 15 65) == "$(printf '%-65s' '(Remember to perform the corresponding write test first)')" ]] ||
    e2e_fail "row 17 after the read test: $(e2e_row s1 17)"

e2e_type s1 w
e2e_wait_field s1 3 58 "WRITE     "
e2e_run_alone s1
[[ $(e2e_field s1 16 15 65) == "$(printf '%-65s' '               Test completed successfully')" ]] ||
    e2e_fail "row 16 after the write test: $(e2e_row s1 16)"
[[ $(e2e_field s1 17 15 65) == "$blank" ]] || e2e_fail "row 17 after the write test: $(e2e_row s1 17)"
[[ $(e2e_field s1 12 15 30) == "W O    4096      1        4096" ]] || e2e_fail "results after the write test: $(e2e_row s1 12)"
[[ $(stat -c %s "$(e2e_test_file 1)") == 4096 ]] || e2e_fail "test file size after the write test"

e2e_type s1 r
e2e_wait_field s1 3 58 "READ      "
e2e_run_alone s1
[[ $(e2e_field s1 16 15 65) == "$(printf '%-65s' '               Test completed successfully')" ]] ||
    e2e_fail "row 16 after the read test: $(e2e_row s1 16)"
[[ $(e2e_field s1 17 15 65) == "$blank" ]] || e2e_fail "row 17 after the second read test: $(e2e_row s1 17)"
[[ $(e2e_field s1 12 15 30) == "R O    4096      1        4096" ]] || e2e_fail "results after the read test: $(e2e_row s1 12)"

e2e_keys s1 Escape
e2e_expect_exit s1 0
