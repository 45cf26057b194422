#!/usr/bin/env bash
# Alt-F10 at one station makes every station leave.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-alt-f10

e2e_stations 3
e2e_keys s2 M-F10
for n in 1 2 3; do
    e2e_expect_exit "s$n" 0
    e2e_expect_restored "s$n"
    [[ ! -e $(e2e_test_file "$n") ]] || e2e_fail "s$n left its test file behind"
done
# Stations leaving at the same moment may each find another still holding
# the sync file; what stays of it must show an empty group told to quit.
if [[ -e $(e2e_sync_path) ]]; then
    record=$(e2e_sync_record)
    [[ $record == "0 -1 "* ]] || e2e_fail "sync file left with: $record"
fi
