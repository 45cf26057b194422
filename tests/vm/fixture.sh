#!/usr/bin/env bash
# Set-up and teardown of the VM test bed (scripts/vm-testbed) for the nfs
# and smb tests.
#   fixture.sh up N | down
# A machine that cannot boot it (not root, no QEMU or mmdebstrap, Debian's
# archive out of reach for the image) skips with one line saying why (exit
# 77); under CI=true that is a failure, since CI must run these tests.
set -uo pipefail
testbed=${NPTEST_VM_TESTBED:?NPTEST_VM_TESTBED names scripts/vm-testbed}

Skip() {
  [[ "${CI:-}" == true ]] && { echo "FAIL: the VM test bed is required under CI: $*"; exit 1; }
  echo "SKIP: $*"
  exit 77
}

case "${1:-}" in
up)
  reason=$("$testbed" check 2>&1) || Skip "$reason"
  "$testbed" image || Skip "the VM's root image could not be built"
  "$testbed" up "${2:?station count}" || Skip "the VM did not boot"
  "$testbed" status
  ;;
down) exec "$testbed" down ;;
*)
  echo "usage: $0 up N | down" >&2
  exit 2
  ;;
esac
