#!/usr/bin/env bash
# Two stations on one host of kind KIND's share and a third on another: the
# first holds a shared open of a file; the second opens it shared, closes
# it, then tries an exclusive create (refused). Both are what a joining
# station does beside one already in. The first one's presence must stay
# seen: the other host's exclusive create is refused until the first one
# closes, and granted then. On SMB each open has a server handle of its own
# (the kernel's client would give the second open the first one's).
#   shared_handle.sh KIND
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/stations.sh"
trap StationsCleanup EXIT
synctool=${NPTEST_SYNCTOOL:?NPTEST_SYNCTOOL names the synctool program}
kind=${1:?kind}
dir=$(TestDir "$kind" shared-handle)
file=presence.tst

# The reply of fed NAME to its Nth command (notices aside), once there.
Reply() {
  local end=$(($(date +%s) + 30)) line
  while :; do
    line=$(grep -v '^notice' "$scratch/$1.out" 2>/dev/null | sed -n "$2p")
    [[ -n "$line" ]] && { echo "$line"; return; }
    (($(date +%s) >= end)) && { echo "no reply"; return; }
    sleep 0.2
  done
}

StartFed a 1 "$dir" "$synctool"
StartFed b 1 "$dir" "$synctool"
StartFed c 2 "$dir" "$synctool"
Feed a "excl $file\\n"
made=$(Reply a 1)
[[ "$made" == ok* ]] || { Fail "$kind: the first station could not make $file: $made"; Finish; }
Feed a "close ${made#ok }\\nshared $file\\n"
[[ "$(Reply a 2)" == ok && "$(Reply a 3)" == ok* ]] ||
  { Fail "$kind: the first station could not open $file shared: $(Reply a 2), $(Reply a 3)"; Finish; }
held=$(Reply a 3)
held=${held#ok }

Feed b "shared $file\\n"
opened=$(Reply b 1)
[[ "$opened" == ok* ]] || { Fail "$kind: the second station's shared open: $opened"; Finish; }
# Each station's open its own server handle: the client's table lists the
# file once for each, with a count of 1 (a shared one shows once, with 2).
if [[ "$kind" == smb ]]; then
  handles=$(VM_KIND=$kind "$testbed" run 1 sh -c "grep ' $file\$' /proc/fs/cifs/open_files" | awk '{print $5}' | tr '\n' ' ')
  [[ "$handles" == "1 1 " ]] || Fail "$kind: the two stations' opens of $file on one host: server handles with counts '$handles', not two of their own"
fi
Feed b "close ${opened#ok }\\nexcl $file\\n"
[[ "$(Reply b 2)" == ok ]] || Fail "$kind: the second station's close: $(Reply b 2)"
[[ "$(Reply b 3)" == "err 13" ]] || Fail "$kind: the second station's exclusive create beside the first one's open: $(Reply b 3)"

Feed c "excl $file\\n"
[[ "$(Reply c 1)" == "err 13" ]] ||
  Fail "$kind: another host's exclusive create was answered '$(Reply c 1)' while the first station held $file open"

Feed a "close $held\\n"
[[ "$(Reply a 4)" == ok ]] || Fail "$kind: the first station's close: $(Reply a 4)"
Feed c "excl $file\\n"
[[ "$(Reply c 2)" == ok* ]] || Fail "$kind: another host's exclusive create once nobody held $file: $(Reply c 2)"
Feed a 'quit\n'
Feed b 'quit\n'
Feed c 'quit\n'
VM_KIND=$kind "$testbed" run 1 rm -rf "$dir"
Finish
