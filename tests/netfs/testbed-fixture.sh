#!/usr/bin/env bash
# Set-up and teardown of the GlusterFS test bed for the netfs tests.
#   testbed-fixture.sh up N | down
# A machine that cannot run the test bed (not root, no FUSE, no network
# namespaces, no GlusterFS) skips with one line saying why (exit 77); under
# CI=true that is a failure, since CI must run these tests.
set -uo pipefail
testbed=${NPTEST_TESTBED:?NPTEST_TESTBED names scripts/netfs-testbed}

if ! reason=$("$testbed" check 2>&1); then
  if [[ "${CI:-}" == true ]]; then
    echo "FAIL: the GlusterFS test bed is required under CI: $reason"
    exit 1
  fi
  echo "SKIP: $reason"
  exit 77
fi

case "${1:-}" in
up)
  "$testbed" up "${2:?station count}" || exit 1
  "$testbed" status
  ;;
down) exec "$testbed" down ;;
*)
  echo "usage: $0 up N | down" >&2
  exit 2
  ;;
esac
