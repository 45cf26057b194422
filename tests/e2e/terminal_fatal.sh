#!/usr/bin/env bash
# A fatal error: the terminal is given back and the one-line report stays
# visible on it; the exit status is that of -1.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-fatal

# The first station's test file cannot be created where a directory holds its name.
mkdir "$(e2e_test_file 1)"
e2e_station s1 C.UTF-8
e2e_expect_exit s1 255
e2e_expect_restored s1
screen=$(e2e_screen s1)
report=$(grep -v '^ *$' <<<"$screen")
[[ $(wc -l <<<"$report") == 1 ]] || e2e_fail "expected exactly one line on the screen, got: $report"
[[ $report =~ ^Can\'t\ create\ test\ file:\ [A-Za-z].*$ ]] || e2e_fail "unexpected report: $report"
# A station without its test file counts itself out before the report.
[[ $(e2e_sync station) == 0 ]] || e2e_fail "sync record after the fatal exit: $(e2e_sync_record)"
