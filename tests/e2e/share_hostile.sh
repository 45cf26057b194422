#!/usr/bin/env bash
# A share written by careless or hostile users:
# - a symbolic link, a FIFO or a character device under the name of every
#   file the station, the agent and the doctor open: each program ends at
#   once with its fatal status and a report that names the file and what it
#   is, the link's target keeps every byte, and a station that had joined
#   counts itself out;
# - each program started with descriptor 0, 1 or 2 closed: nothing it writes
#   or reads lands in the sync file;
# - SIGUSR1 (as every signal that would end it) makes a station leave the
#   group and restores the terminal; TERM=dumb is refused before joining;
#   --dir naming a file says it is not a directory.
source "$(dirname "$0")/lib.sh"
e2e_begin share-hostile

[[ -x ${NPTEST_DOCTOR:-} ]] || e2e_fail "NPTEST_DOCTOR must name the nptest-doctor executable"
victim=$E2E_DIR/victim
sync_name=$E2E_SYNC_NAME
test_name='VX$TEST.001'

# plant <kind> <name>: a link to the victim, a FIFO or a device in the share.
plant() {
    local path=$E2E_SHARE/$2
    case $1 in
    link) ln -s "$victim" "$path" ;;
    fifo) mkfifo "$path" ;;
    device) mknod "$path" c 1 3 ;;
    esac || e2e_fail "cannot plant $1 $2"
}

kind_text() {
    case $1 in
    link) echo "is a symbolic link, not a file" ;;
    fifo) echo "is a FIFO, not a file" ;;
    device) echo "is a character device, not a file" ;;
    esac
}

# Ends station <id>'s pane, so that the name can be taken again.
retire() {
    T kill-session -t "=$1"
    rm -f "$E2E_DIR/$1".*
}

kinds=(link fifo)
if [[ $(id -u) -eq 0 ]]; then kinds+=(device); else e2e_log "not root: no device is planted"; fi

expect_victim() { [[ $(cat "$victim") == precious ]] || e2e_fail "$1: the link's target was changed"; }

clear_share() { rm -rf "${E2E_SHARE:?}"/* "$E2E_SHARE"/NET\$* "$E2E_SHARE"/VX\$*; }

n=0
for kind in "${kinds[@]}"; do
    for name in "$sync_name" "$test_name"; do
        if [[ $name == "$sync_name" ]]; then message="Unable to open sync file"; else message="Can't create test file"; fi
        expected="$message: $name $(kind_text "$kind")"

        e2e_log "station: $kind as $name"
        clear_share
        echo precious >"$victim"
        plant "$kind" "$name"
        n=$((n + 1))
        e2e_station "p$n"
        e2e_expect_exit "p$n" 255
        e2e_expect_restored "p$n"
        e2e_wait_for "p$n" "$expected"
        expect_victim "station, $kind as $name"
        if [[ $name == "$test_name" ]]; then
            [[ $(e2e_sync station) == 0 ]] || e2e_fail "a station without its test file stays counted: $(e2e_sync_record)"
        fi

        e2e_log "agent: $kind as $name"
        clear_share
        echo precious >"$victim"
        plant "$kind" "$name"
        rc=0
        (cd "$E2E_SHARE" && timeout 20 "$NPTEST_AGENT" --start-when 1 --runs 1 </dev/null >"$E2E_DIR/a.out" 2>"$E2E_DIR/a.err") || rc=$?
        [[ $rc == 255 ]] || e2e_fail "agent with $kind as $name ended with $rc: $(cat "$E2E_DIR/a.err")"
        [[ $(cat "$E2E_DIR/a.err") == "$expected" ]] || e2e_fail "agent's report: $(cat "$E2E_DIR/a.err")"
        expect_victim "agent, $kind as $name"
    done

    e2e_log "doctor: $kind as a place of the peers"
    clear_share
    echo precious >"$victim"
    plant "$kind" 'NET$DOC.P1'
    rc=0
    timeout 30 "$NPTEST_DOCTOR" --dir "$E2E_SHARE" --peers 2 --wait 5 </dev/null >"$E2E_DIR/d.out" 2>"$E2E_DIR/d.err" || rc=$?
    [[ $rc == 2 ]] || e2e_fail "doctor with $kind as a place ended with $rc: $(cat "$E2E_DIR/d.err")"
    grep -qF "NET\$DOC.P1 $(kind_text "$kind")" "$E2E_DIR/d.err" || e2e_fail "doctor's report: $(cat "$E2E_DIR/d.err")"
    expect_victim "doctor, $kind as a place"
done

# A closed standard descriptor: the sync file keeps a whole shared record
# and its data records, nothing else (but the start stamp of a test begun:
# zeros up to byte 163847, then the start second and its check; and once its
# countdown has ended, the count of the group's lines in the results log:
# the same second, the count and their check).
expect_sound_sync() {
    local size file stampAt=163847
    file=$(e2e_sync_path)
    size=$(stat -c %s "$file")
    if [[ $size == $((stampAt + 8)) || $size == $((stampAt + 20)) ]]; then
        cmp -s -n $((stampAt - $1)) -i "$1:0" "$file" /dev/zero || e2e_fail "$2: bytes between the records and the stamp"
        read -r second check < <(od -An -tu4 -j "$stampAt" -N 8 "$file")
        ((second < 86400 && (second ^ 0x4E505453) == check)) || e2e_fail "$2: the start stamp reads $second $check"
        if [[ $size == $((stampAt + 20)) ]]; then
            read -r counted count check < <(od -An -tu4 -j $((stampAt + 8)) -N 12 "$file")
            ((counted == second && (counted ^ count ^ 0x4E50524C) == check)) ||
                e2e_fail "$2: the count reads $counted $count $check"
        fi
        size=$1
    fi
    [[ $size == "$1" ]] || e2e_fail "$2: the sync file holds $size bytes, expected $1"
    [[ $(e2e_sync_record) =~ ^[0-9]+\ [0-9]+\ [RW]\ [OS]\ [0-9]+\ [0-9]+\ [0-9]+$ ]] ||
        e2e_fail "$2: shared record $(e2e_sync_record)"
}

clear_share
e2e_log "station with standard input, output or error closed"
# The station through a wrapper that closes one descriptor.
printf '#!/bin/sh\nexec "%s" <&-\n' "$NPTEST" >"$E2E_DIR/closed0"
printf '#!/bin/sh\nexec "%s" >&-\n' "$NPTEST" >"$E2E_DIR/closed1"
printf '#!/bin/sh\nexec "%s" 2>&-\n' "$NPTEST" >"$E2E_DIR/closed2"
chmod +x "$E2E_DIR"/closed?
NPTEST_REAL=$NPTEST
for fd in 0 1; do
    NPTEST=$E2E_DIR/closed$fd
    e2e_station "c$fd"
    NPTEST=$NPTEST_REAL
    e2e_wait_sync station 1
    e2e_until 10 "c$fd on its screen" e2e_field_is "c$fd" 18 15 "$E2E_PROMPT"
    expect_sound_sync 17 "station with $fd closed"
    e2e_keys "c$fd" Escape
    e2e_expect_exit "c$fd" 0
    [[ ! -e $(e2e_sync_path) ]] || e2e_fail "station with $fd closed left the sync file"
done
# With standard error closed, a fatal report goes nowhere, not into the file.
e2e_stations 1
mkdir "$E2E_SHARE/VX\$TEST.002"
NPTEST=$E2E_DIR/closed2
e2e_station c2
NPTEST=$NPTEST_REAL
e2e_expect_exit c2 255
expect_sound_sync 22 "fatal report with standard error closed"
e2e_keys s1 Escape
e2e_expect_exit s1 0
retire s1
rmdir "$E2E_SHARE/VX\$TEST.002"
rm -f "$(e2e_sync_path)"

e2e_log "agent and doctor with standard input, output or error closed"
for redirect in '<&-' '>&-' '2>&-'; do
    clear_share
    rc=0
    (cd "$E2E_SHARE" && eval "timeout 20 \"\$NPTEST_AGENT\" --start-when 1 --runs 1 $redirect") >/dev/null 2>&1 </dev/null || rc=$?
    [[ $rc == 0 ]] || e2e_fail "agent with $redirect ended with $rc"
    [[ -z $(ls -A "$E2E_SHARE" | grep -vxF 'NET$TEST.LOG') ]] || e2e_fail "agent with $redirect left: $(ls -A "$E2E_SHARE")"
    clear_share
    rc=0
    eval "timeout 30 \"\$NPTEST_DOCTOR\" --dir \"\$E2E_SHARE\" $redirect" >/dev/null 2>&1 </dev/null || rc=$?
    [[ $rc == 0 ]] || e2e_fail "doctor with $redirect ended with $rc"
    [[ -z $(ls -A "$E2E_SHARE") ]] || e2e_fail "doctor with $redirect left: $(ls -A "$E2E_SHARE")"
done
# An agent without standard output beside a station of the group: its
# events must not reach the shared record.
e2e_stations 1
rc=0
(cd "$E2E_SHARE" && timeout 20 "$NPTEST_AGENT" --start-when 2 --runs 1 >&-) 2>/dev/null </dev/null || rc=$?
[[ $rc == 0 ]] || e2e_fail "agent without standard output beside a station ended with $rc"
e2e_wait_for s1 "Test completed successfully"
e2e_wait_prompt s1
expect_sound_sync 22 "agent without standard output"
e2e_keys s1 Escape
e2e_expect_exit s1 0

e2e_log "SIGUSR1 makes a station leave"
e2e_station u1
e2e_wait_sync station 1
e2e_until 10 "u1 on its screen" e2e_field_is u1 18 15 "$E2E_PROMPT"
kill -USR1 "$(e2e_pid u1)"
e2e_expect_exit u1 $((128 + 10))
e2e_expect_restored u1
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "a station ended by SIGUSR1 stayed in the group: $(e2e_sync_record)"

e2e_log "TERM=dumb"
e2e_station dumb C.UTF-8 -e E2E_PANE_TERM=dumb
e2e_expect_exit dumb 1
e2e_wait_for dumb "nptest: needs a terminal that can place the cursor (TERM=dumb cannot)"
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "a station on a dumb terminal joined"

e2e_log "--dir naming a file"
touch "$E2E_DIR/plain"
rc=0
"$NPTEST_AGENT" --dir "$E2E_DIR/plain" >/dev/null 2>"$E2E_DIR/dir.err" </dev/null || rc=$?
[[ $rc == 2 ]] || e2e_fail "--dir naming a file ended with $rc"
[[ $(cat "$E2E_DIR/dir.err") == "nptest-agent: cannot use the directory $E2E_DIR/plain: $E2E_DIR/plain is not a directory" ]] ||
    e2e_fail "--dir naming a file: $(cat "$E2E_DIR/dir.err")"
