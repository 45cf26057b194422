#!/usr/bin/env bash
# The sync file changed under running stations by hand:
# - deleted, or replaced by a directory: the stations hold the file they
#   opened and go on with it (a change, a test and its aggregate all work);
#   they leave as usual (here on SIGTERM), and the last to leave finds
#   nothing of its own to delete and leaves the directory alone;
# - cut to 5 bytes: every station ends at its next refresh with "Unable to
#   read sync record" and status 255, and writes nothing into the file.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-sync-damage

for damage in deleted directory; do
    e2e_log "sync file $damage"
    e2e_stations 2
    sync=$(e2e_sync_path)
    rm -f "$sync"
    [[ $damage == directory ]] && mkdir "$sync"
    e2e_sequential_write s1 10
    e2e_wait_field s2 6 58 "10        "
    e2e_keys s1 F1
    for id in s1 s2; do e2e_wait_prompt "$id"; done
    for id in s1 s2; do e2e_wait_for "$id" "Test completed successfully"; done
    for id in s1 s2; do
        kill -TERM "$(e2e_pid "$id")"
        e2e_expect_exit "$id" 143
    done
    if [[ $damage == directory ]]; then
        [[ -d $sync ]] || e2e_fail "the directory in the sync file's place was touched"
        rmdir "$sync"
    fi
    for id in s1 s2; do T kill-session -t "=$id"; rm -f "$E2E_DIR/$id".*; done
    E2E_STATIONS=()
done

e2e_log "sync file cut to 5 bytes"
e2e_stations 2
truncate -s 5 "$(e2e_sync_path)"
before=$(od -An -tx1 "$(e2e_sync_path)")
for id in s1 s2; do
    rc=$(e2e_wait_exit "$id" 10) || exit 1
    [[ $rc == 255 ]] || e2e_fail "$id ended with $rc after the sync file was cut short"
    e2e_wait_for "$id" "Unable to read sync record"
done
[[ $(od -An -tx1 "$(e2e_sync_path)") == "$before" ]] || e2e_fail "a station wrote into the cut file"
