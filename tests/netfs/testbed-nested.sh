#!/usr/bin/env bash
# The test bed brought up, used and taken down from inside a nested mount
# namespace, as in a container: once from a namespace made on each of a few
# CPUs (namespace ids depend on the CPU that made them, and binding a
# namespace made later to a file was refused from some of them).
#   testbed-nested.sh INSTANCE
set -uo pipefail
testbed=${NPTEST_TESTBED:?NPTEST_TESTBED names scripts/netfs-testbed}
instance=${1:?instance}

if ! reason=$("$testbed" check 2>&1); then
  [[ "${CI:-}" == true ]] && { echo "FAIL: the GlusterFS test bed is required under CI: $reason"; exit 1; }
  echo "SKIP: $reason"
  exit 77
fi
command -v taskset >/dev/null || { echo "SKIP: no taskset"; exit 77; }

cpus=$(nproc)
failures=0
for cpu in $((cpus - 1)) $((cpus / 2)); do
  echo "--- from a mount namespace made on CPU $cpu"
  NETFS_INSTANCE=$instance taskset -c "$cpu" unshare --mount --propagation private -- bash -c '
    set -u
    "$0" up 2 || exit 1
    "$0" run 1 sh -c "echo nested > probe" || exit 1
    [[ $("$0" run 2 cat probe) == nested ]] || { echo "station 2 does not see station 1'"'"'s file"; exit 1; }
    "$0" status
  ' "$testbed"
  status=$?
  NETFS_INSTANCE=$instance taskset -c "$cpu" "$testbed" down
  if ((status != 0)); then
    echo "FAIL: the test bed did not work from a namespace made on CPU $cpu"
    failures=$((failures + 1))
  fi
done
((failures == 0))
