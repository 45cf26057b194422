#!/usr/bin/env bash
# The test bed's two other kinds of share, on the bed the netfs fixture
# brought up: an sshfs share that station 3 serves and stations 1 and 2
# mount, and station 2's GlusterFS mount remade with the stock client
# settings and then with the coherent ones again. Leaves the bed as it found
# it, whatever fails.
#   testbed-shares.sh
set -uo pipefail
testbed=${NPTEST_TESTBED:?NPTEST_TESTBED names scripts/netfs-testbed}

if ! reason=$("$testbed" check sshfs 2>&1); then
  [[ "${CI:-}" == true ]] && { echo "FAIL: the test bed's sshfs share is required under CI: $reason"; exit 1; }
  echo "SKIP: $reason"
  exit 77
fi

failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
trap '"$testbed" sshfs-down; "$testbed" remount 2 coherent' EXIT

# Station $1 runs the rest at its sshfs mount.
AtShare() { NETFS_MOUNT=sshfs "$testbed" run "$@"; }
FsType() { "$testbed" run "$1" findmnt -n -o FSTYPE --mountpoint "$2"; }
Mode() { "$testbed" status | sed -n "s/^  station $1: .*(\(.*\))$/\1/p"; }

"$testbed" sshfs 3 1 2 || { echo "FAIL: sshfs 3 1 2"; exit 1; }
for k in 1 2; do
  type=$(FsType "$k" "$("$testbed" mountpoint "$k" sshfs)")
  [[ "$type" == fuse.sshfs ]] || Fail "station $k's sshfs mount is of type '$type'"
done
token="probe $$ $RANDOM"
AtShare 1 sh -c "echo '$token' > probe" || Fail "station 1 cannot write at the share"
[[ $(AtShare 2 cat probe) == "$token" ]] || Fail "station 2 does not read what station 1 wrote"
AtShare 2 sh -c "mv probe renamed && echo more >> renamed" || Fail "station 2 cannot rename and append"
[[ $(AtShare 1 cat renamed) == "$token"$'\n'more ]] || Fail "station 1 does not read station 2's rename and append"
AtShare 1 rm renamed || Fail "station 1 cannot unlink"
AtShare 2 test ! -e renamed || Fail "station 2 still sees the unlinked file"
"$testbed" sshfs-down || Fail "sshfs-down"
[[ -z $(FsType 1 "$("$testbed" mountpoint 1 sshfs)") ]] || Fail "station 1's sshfs mount outlived sshfs-down"

# After each remount, a file written at one station is read at the other,
# both ways.
for mode in stock coherent; do
  "$testbed" remount 2 "$mode" || { Fail "remount 2 $mode"; continue; }
  [[ $(Mode 2) == "$mode" ]] || Fail "station 2 is shown as '$(Mode 2)', not $mode"
  [[ $(FsType 2 "$("$testbed" mountpoint 2)") == fuse.glusterfs ]] || Fail "station 2's $mode mount is not GlusterFS"
  "$testbed" run 1 sh -c "echo '$token 1' > remount-$mode-1" || Fail "station 1 cannot write ($mode)"
  "$testbed" run 2 sh -c "echo '$token 2' > remount-$mode-2" || Fail "station 2 cannot write ($mode)"
  [[ $("$testbed" run 2 cat "remount-$mode-1") == "$token 1" ]] || Fail "station 2 ($mode) does not read station 1's file"
  [[ $("$testbed" run 1 cat "remount-$mode-2") == "$token 2" ]] || Fail "station 1 does not read station 2's file ($mode)"
  "$testbed" run 1 rm -f "remount-$mode-1" "remount-$mode-2"
done

((failures == 0)) && echo "PASS: the sshfs share and the stock and coherent remounts work"
((failures == 0))
