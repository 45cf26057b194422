#!/usr/bin/env bash
# A share used by a team: two Unix users made for the test (removed after),
# both in one group, a setgid directory of that group, each running with
# Debian's umask 022.
# - the two users' agents join one group and run a test together;
# - a station of the first user killed leaves its files; the second user's
#   station starts a new group over them;
# - a sync file another user left 0644 is refused at once, naming whose it
#   is, its mode and what to do; removing it as told lets the station in;
# - a read-only directory fails at once with its cause;
# - two doctors of the two users meet.
# Needs root (useradd, setpriv); skipped (77) otherwise.
source "$(dirname "$0")/lib.sh"

skip() {
    echo "SKIP: $*" >&2
    exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root to add the test's users"
for tool in useradd userdel groupadd groupdel setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x ${NPTEST_DOCTOR:-} ]] || { echo "NPTEST_DOCTOR must name the nptest-doctor executable" >&2; exit 1; }

e2e_begin share-team

tag=$$$RANDOM
team=nptt$tag
users=(npta$tag nptb$tag)
made_users=()
made_group=
remove_accounts() {
    local user pid
    # The users' processes first: userdel refuses a user that still runs one.
    for pid in "${E2E_HELPERS[@]}"; do kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    for user in "${made_users[@]}"; do userdel "$user" 2>/dev/null || userdel -f "$user"; done
    [[ -z $made_group ]] || groupdel "$made_group" 2>/dev/null
}
trap 'status=$?; remove_accounts; (exit $status); e2e_end' EXIT

groupadd "$team" || skip "groupadd refused"
made_group=$team
for user in "${users[@]}"; do
    useradd -M -N -g users -G "$team" -d /nonexistent -s /bin/sh "$user" || e2e_fail "useradd $user"
    made_users+=("$user")
done

chmod 0755 "$E2E_DIR"
chgrp "$team" "$E2E_SHARE"
chmod 2775 "$E2E_SHARE"

# as <user> <command...>: the command as that user, with umask 022, in the
# share; the process that runs it becomes the command.
as_user() {
    local user=$1
    shift
    cd "$E2E_SHARE" && umask 022 && exec setpriv --reuid="$user" --regid=users --init-groups --reset-env "$@"
}
as() { (as_user "$@"); }

# agent <id> <user> [options...]: an agent in the background, events in <id>.out.
agent() {
    local id=$1 user=$2
    shift 2
    (as_user "$user" "$NPTEST_AGENT" "$@") </dev/null >"$E2E_DIR/$id.out" 2>"$E2E_DIR/$id.err" &
    echo $! >"$E2E_DIR/$id.pid"
    e2e_helper $!
}

# finish <id> <status>: waits for agent <id> and checks its exit status.
finish() {
    local rc=0
    wait "$(cat "$E2E_DIR/$1.pid")" || rc=$?
    [[ $rc == "$2" ]] || e2e_fail "$1 ended with $rc, expected $2: $(cat "$E2E_DIR/$1.err")"
}

events() { jq -c "select($2)" "$E2E_DIR/$1.out" 2>/dev/null | wc -l; }

left_behind() { ls -A "$E2E_SHARE" | grep -vxF 'NET$TEST.LOG'; }

e2e_log "two users join one group and run a test"
agent a "${users[0]}" --start-when 2 --runs 1
e2e_until 10 "the first user's agent joined" test -s "$E2E_DIR/a.out"
mode=$(stat -c '%a %G' "$(e2e_sync_path)")
[[ $mode == "664 $team" ]] || e2e_fail "the sync file was made $mode"
agent b "${users[1]}" --start-when 2 --runs 1
finish a 0
finish b 0
for id in a b; do
    (($(events "$id" '.event == "aggregate" and .stations == 2') == 1)) || e2e_fail "$id: no aggregate of two stations"
done
[[ -z $(left_behind) ]] || e2e_fail "left behind: $(left_behind)"

e2e_log "the first user's station killed: the second user starts over its files"
agent k "${users[0]}" --start-when 5
e2e_until 10 "the first user's agent joined" grep -q '"joined"' "$E2E_DIR/k.out"
kill -KILL "$(cat "$E2E_DIR/k.pid")"
wait "$(cat "$E2E_DIR/k.pid")" 2>/dev/null
[[ -e $(e2e_sync_path) && -e $(e2e_test_file 1) ]] || e2e_fail "the killed station left no files"
agent n "${users[1]}" --start-when 1 --runs 1
finish n 0
(($(events n '.event == "final" and .completed') == 1)) || e2e_fail "the second user's run did not complete"
[[ -z $(left_behind) ]] || e2e_fail "left behind: $(left_behind)"

e2e_log "a sync file another user left 0644"
as "${users[0]}" sh -c 'printf "\000\000\000\000WO\000\020\001\000\000\000" >"NET\$TEST.SYN" && chmod 644 "NET\$TEST.SYN"'
start=$SECONDS
agent r "${users[1]}" --start-when 1 --runs 1
finish r 255
((SECONDS - start <= 3)) || e2e_fail "the refusal took $((SECONDS - start)) s"
expected="Unable to open sync file: Permission denied: NET\$TEST.SYN is ${users[0]}'s (mode 0644); when no station of theirs runs, remove it: rm 'NET\$TEST.SYN'"
[[ $(cat "$E2E_DIR/r.err") == "$expected" ]] || e2e_fail "the refusal says: $(cat "$E2E_DIR/r.err")"
as "${users[1]}" rm -f 'NET$TEST.SYN' || e2e_fail "the second user cannot remove the file as told"
agent s "${users[1]}" --start-when 1 --runs 1
finish s 0

e2e_log "a read-only directory fails at once"
mkdir "$E2E_SHARE/ro"
chmod 0555 "$E2E_SHARE/ro"
start=$SECONDS
rc=0
as "${users[1]}" "$NPTEST_AGENT" --dir "$E2E_SHARE/ro" </dev/null >/dev/null 2>"$E2E_DIR/ro.err" || rc=$?
((SECONDS - start <= 3)) || e2e_fail "the read-only directory took $((SECONDS - start)) s"
[[ $rc == 255 ]] || e2e_fail "the read-only directory ended with $rc"
[[ $(cat "$E2E_DIR/ro.err") == "Unable to open sync file: No such file or directory" ]] ||
    e2e_fail "the read-only directory says: $(cat "$E2E_DIR/ro.err")"
rmdir "$E2E_SHARE/ro"

e2e_log "two doctors of two users meet"
for n in 0 1; do
    (as_user "${users[$n]}" "$NPTEST_DOCTOR" --peers 2 --wait 30) </dev/null >"$E2E_DIR/doc$n.out" 2>"$E2E_DIR/doc$n.err" &
    echo $! >"$E2E_DIR/doc$n.pid"
    e2e_helper $!
done
for n in 0 1; do
    rc=0
    wait "$(cat "$E2E_DIR/doc$n.pid")" || rc=$?
    ! grep -q "doctors came" "$E2E_DIR/doc$n.out" "$E2E_DIR/doc$n.err" ||
        e2e_fail "doctor $n did not meet the other: $(cat "$E2E_DIR/doc$n.err")"
    [[ $rc == 0 ]] || e2e_fail "doctor $n ended with $rc: $(tail -3 "$E2E_DIR/doc$n.out") $(cat "$E2E_DIR/doc$n.err")"
done
[[ -z $(left_behind) ]] || e2e_fail "left behind: $(left_behind)"
