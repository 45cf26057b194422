#!/usr/bin/env bash
# The disk under a write run:
# - the test file removed by hand during the run: the run writes on into
#   the open file and completes; the station leaves normally (its writes
#   slowed, so that the run is still going);
# - the disk full during the run (a share of 256 KiB on tmpfs, root only):
#   the run ends with "Test aborted due to I/O failure", the station counts
#   itself out and goes back to the prompt, and the group's counts are exact.
source "$(dirname "$0")/lib.sh"
e2e_begin stations-disk-faults

e2e_log "test file removed during a run"
e2e_slow_test_file 1
e2e_stations 1
e2e_sequential_write s1 20
e2e_keys s1 F1
e2e_wait_field s1 16 35 "Test in Progress"
e2e_pace 1 4096 0.05
sleep 0.3  # some records through, most still to come
rm -f "$(e2e_test_file 1)"
e2e_wait_prompt s1
e2e_wait_for s1 "Test completed successfully"
e2e_keys s1 Escape
e2e_expect_exit s1 0
T kill-session -t =s1
rm -f "$E2E_DIR"/s1.*
E2E_STATIONS=()

if [[ $(id -u) -ne 0 ]]; then
    e2e_log "not root: the full-disk case is skipped"
    exit 0
fi
e2e_log "disk full during a write run"
mount -t tmpfs -o size=256k nptest-e2e-full "$E2E_SHARE" || e2e_fail "cannot mount a small tmpfs"
E2E_UMOUNT=$E2E_SHARE
trap 'umount -l "$E2E_UMOUNT" 2>/dev/null; e2e_end' EXIT
e2e_stations 2
e2e_sequential_write s1 100
e2e_wait_field s2 6 58 "100       "
e2e_keys s1 F1
for id in s1 s2; do e2e_wait_for "$id" "Test aborted due to I/O failure"; done
for id in s1 s2; do e2e_wait_prompt "$id"; done
[[ $(e2e_sync_record) == "2 2 W S 4096 100 0" ]] || e2e_fail "sync record after the full disk: $(e2e_sync_record)"
for id in s1 s2; do e2e_keys "$id" Escape; e2e_expect_exit "$id" 0; done
[[ ! -e $(e2e_sync_path) ]] || e2e_fail "the last station left the sync file behind"
