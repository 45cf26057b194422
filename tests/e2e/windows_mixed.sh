#!/usr/bin/env bash
# Windows stations in a group with Linux stations, on one machine: Wine runs
# nptest-agent.exe and nptest.exe (in a tmux pane, through Wine's console)
# with their files in the same directory as the Linux stations, and maps
# their LockFileEx locks to the POSIX locks the Linux stations take. Two
# interactive Linux stations, two Windows agents and one Windows station
# join, see each other's changes, start in the same second and show the
# same aggregate; Alt-F10 at the Windows station ends them all, and Alt-F10
# at a Linux station ends a Windows station.
#
# NPTEST_WIN64 names the directory with the two .exe. Skips (status 77)
# where Wine cannot start, and where they were not built except under
# CI=true, where the build must have made them. Wine's prefix is made for
# the test and removed after it, its wineserver stopped by that prefix.
source "$(dirname "$0")/lib.sh"

skip() {
    echo "SKIP: $*" >&2
    exit 77
}
win=${NPTEST_WIN64:-}
if [[ ! -f $win/nptest.exe || ! -f $win/nptest-agent.exe ]]; then
    missing="no nptest.exe and nptest-agent.exe in '$win' (MinGW-w64 missing: scripts/deps --windows)"
    [[ ${CI:-} == true ]] && { echo "FAIL: required under CI: $missing" >&2; exit 1; }
    skip "$missing"
fi
command -v wine >/dev/null && command -v wineserver >/dev/null ||
    skip "Wine is not installed (scripts/deps --test installs it)"

e2e_begin windows-mixed
prefix=$E2E_DIR/wine
wine_env=(env "WINEPREFIX=$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
wine_end() {
    local status=$?
    # Every Wine process of the test, conhost included, goes with the
    # prefix's wineserver; no other prefix's is touched.
    if [[ -d $prefix ]]; then
        "${wine_env[@]}" wineserver -k 2>/dev/null
        "${wine_env[@]}" wineserver -w 2>/dev/null
        rm -rf "$prefix"
    fi
    (exit "$status")
    e2e_end
}
trap wine_end EXIT

# A fresh prefix takes its first wineboot: about 5 s here.
started=$SECONDS
if ! timeout 120 "${wine_env[@]}" wine wineboot --init >"$E2E_DIR/wineboot.log" 2>&1; then
    skip "Wine cannot start here: $(tail -n 3 "$E2E_DIR/wineboot.log" | tr '\n' ' ')"
fi
# The first programs on the server that made the prefix got no keys from
# Wine's console: the test's programs start a server of their own.
"${wine_env[@]}" wineserver -k 2>/dev/null
"${wine_env[@]}" wineserver -w
e2e_log "wineboot of a fresh prefix: $((SECONDS - started)) s"

# The Windows programs as the harness starts programs: one path each.
for program in nptest nptest-agent; do
    printf '#!/bin/bash\nexec %s wine %q "$@"\n' "${wine_env[*]@Q}" "$win/$program.exe" >"$E2E_DIR/$program.exe.sh"
    chmod +x "$E2E_DIR/$program.exe.sh"
done
linux_station=$NPTEST
linux_agent=${NPTEST_AGENT:-}

# s1, s2: Linux; a3, a4: Windows agents; w5: the Windows station.
e2e_stations 2
NPTEST_AGENT=$E2E_DIR/nptest-agent.exe.sh
e2e_agent a3
e2e_wait_event a3 '.event == "joined" and .station == 3 and .stations == 3' >/dev/null
e2e_agent a4
e2e_wait_event a4 '.event == "joined" and .station == 4 and .stations == 4' >/dev/null
NPTEST=$E2E_DIR/nptest.exe.sh
e2e_station w5
NPTEST=$linux_station
NPTEST_AGENT=$linux_agent
for id in s1 s2 w5; do e2e_wait_field "$id" 7 58 "5         "; done

# A change at a Linux station shows at the Windows ones, and the other way.
e2e_sequential_write s1 100
e2e_wait_field w5 4 58 "SEQUENTIAL"
e2e_wait_field w5 6 58 "100       "
for id in a3 a4; do
    e2e_wait_event "$id" '.event == "parameters" and .mode == "S" and .iterations == 100 and .stations == 5' >/dev/null
done
e2e_agent_send a3 "set size=2048"
for id in s1 s2 w5; do e2e_wait_field "$id" 5 58 "2048      "; done
e2e_keys w5 Down
e2e_until 10 "I/O mode line selected at w5" e2e_attr_field_is w5 4 58 RRRRRRRRRR
e2e_type w5 o
for id in s1 s2; do e2e_wait_field "$id" 4 58 "OVERLAYED "; done
e2e_wait_event a4 '.event == "parameters" and .mode == "O" and .size == 2048 and .iterations == 100' >/dev/null
e2e_keys w5 Up
e2e_until 10 "read/write line selected at w5" e2e_attr_field_is w5 3 58 RRRRRRRRRR
e2e_until 10 "read/write line selected at s2" e2e_attr_field_is s2 3 58 RRRRRRRRRR

# The Windows station's screen, cell for cell: the same characters and
# attributes as a Linux station's showing the same group.
e2e_until 10 "the same text at w5 as at s2" test "$(e2e_screen w5)" == "$(e2e_screen s2)"
for ((row = 0; row < 25; row++)); do
    [[ $(e2e_attrs w5 "$row") == "$(e2e_attrs s2 "$row")" ]] ||
        e2e_fail "row $row attributes: w5 $(e2e_attrs w5 "$row"), s2 $(e2e_attrs s2 "$row")"
done

# F1 at the Windows station runs the test everywhere. Wine transfers
# through Linux's page cache whatever the flags ask, where Windows would
# bypass its cache for whole sectors: no transfer is called direct there.
e2e_keys w5 F1
for id in a3 a4; do
    e2e_wait_event "$id" '.event == "final" and .transfers == 100 and .bytes == 204800 and .completed and .direct == false' >/dev/null
done
for id in s1 s2 w5; do e2e_wait_field "$id" 16 30 "Test completed successfully"; done
# Each run starts at the beginning of the agreed second and lasts a few
# milliseconds, so its test file's time tells when it started; a station
# a second late would stand a whole second apart. (The file times come from
# the kernel's coarse clock, a few milliseconds behind.)
times=$(for n in 1 2 3 4 5; do stat -c %.3Y "$(e2e_test_file "$n")"; done)
awk '{ t[NR] = $1 } END { lo = hi = t[1]; for (i in t) { if (t[i] < lo) lo = t[i]; if (t[i] > hi) hi = t[i] } exit !(hi - lo < 0.5) }' <<<"$times" ||
    e2e_fail "the five runs did not start in the same second; their files' times: $(tr '\n' ' ' <<<"$times")"
for id in s1 s2 w5; do e2e_wait_prompt "$id"; done
e2e_expect_figures 5 5 s1 s2 w5
# The agents' aggregate is the sum of the five published speeds, as the
# data records hold them.
total=0
for n in 1 2 3 4 5; do
    read -r inUse speed <<<"$(e2e_data_record "$n")"
    total=$((total + speed))
done
for id in a3 a4; do
    event=$(e2e_wait_event "$id" '.event == "aggregate"')
    [[ $(jq '.speeds | length' <<<"$event") == 5 ]] || e2e_fail "$id: not five speeds: $event"
    [[ $(jq '.aggregate * 100 | round' <<<"$event") == "$total" ]] ||
        e2e_fail "$id reports aggregate $(jq .aggregate <<<"$event"), the data records sum to $total"
done

# Alt-F10 at the Windows station: every station leaves, with status 0.
e2e_keys w5 M-F10
for id in a3 a4; do
    e2e_expect_exit "$id" 0
    e2e_wait_event "$id" '.event == "left" and .reason == "all-quit"' >/dev/null
    [[ ! -s $E2E_DIR/$id.err ]] || e2e_fail "$id wrote on standard error: $(cat "$E2E_DIR/$id.err")"
done
for id in s1 s2 w5; do e2e_expect_exit "$id" 0; done
for n in 1 2 3 4 5; do [[ ! -e $(e2e_test_file "$n") ]] || e2e_fail "test file $n left behind"; done
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the sync file was left behind"

# A station that leaves while only the other kind stays does not delete the
# sync file under it: a Windows agent beside a Linux station, then a Linux
# agent beside a Windows station. (A Windows station held no open of the
# file in the first group: Wine would keep a deleted file's name while
# another of its own processes has it open.) Then Alt-F10 at a Linux
# station ends a Windows station.
e2e_station s6
e2e_wait_field s6 7 58 "1         "
NPTEST_AGENT=$E2E_DIR/nptest-agent.exe.sh
e2e_agent a7
NPTEST_AGENT=$linux_agent
e2e_wait_event a7 '.event == "joined" and .station == 2' >/dev/null
e2e_agent_send a7 leave
e2e_expect_exit a7 0
[[ -e $(e2e_sync_path) ]] || e2e_fail "a7 (Windows) deleted the sync file under s6 (Linux)"
e2e_keys s6 Escape
e2e_expect_exit s6 0
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the sync file was left behind"

NPTEST=$E2E_DIR/nptest.exe.sh
e2e_station w8
NPTEST=$linux_station
e2e_wait_field w8 7 58 "1         "
e2e_agent a9
e2e_wait_event a9 '.event == "joined" and .station == 2' >/dev/null
e2e_agent_send a9 leave
e2e_expect_exit a9 0
[[ -e $(e2e_sync_path) ]] || e2e_fail "a9 (Linux) deleted the sync file under w8 (Windows)"
e2e_station s10
for id in s10 w8; do e2e_wait_field "$id" 7 58 "2         "; done
e2e_keys s10 M-F10
for id in s10 w8; do e2e_expect_exit "$id" 0; done
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the sync file was left behind"
e2e_log "done in $((SECONDS - started)) s"
