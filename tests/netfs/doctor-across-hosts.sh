#!/usr/bin/env bash
# nptest-doctor across hosts of the test bed the netfs fixture brought up:
# three stations with the coherent mounts pass every check, and so do two
# with one of them on the stock client mount (the coherent volume's caches
# are off, and the doctor reads past the client's pages as the stations
# do); an sshfs share (station 3 serves, stations 1 and 2 mount) by
# the checks of locks across hosts. Every doctor of a check prints the same
# verdict and leaves no file behind. Leaves the bed as it found it.
#   doctor-across-hosts.sh
set -uo pipefail
testbed=${NPTEST_TESTBED:?NPTEST_TESTBED names scripts/netfs-testbed}
doctor=${NPTEST_DOCTOR:?NPTEST_DOCTOR names the nptest-doctor program}

if ! reason=$("$testbed" check sshfs 2>&1); then
  [[ "${CI:-}" == true ]] && { echo "FAIL: the test bed with its sshfs share is required under CI: $reason"; exit 1; }
  echo "SKIP: $reason"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-doctor.XXXXXX")
dir=doctor-$$
trap '"$testbed" sshfs-down; "$testbed" remount 2 coherent; "$testbed" remount 3 coherent; "$testbed" run 1 rm -rf "$dir"; rm -rf "$scratch"' EXIT
failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Doctors MOUNT K...: nptest-doctor --peers (count) --json at each station K
# in its MOUNT ("" for its own GlusterFS mount, or sshfs), all at once, in
# the directory $dir there. Station K's report lands in $scratch/K.json,
# its exit status in $scratch/K.rc.
Doctors() {
  local mount=$1
  shift
  local k pids=()
  for k in "$@"; do
    NETFS_MOUNT=$mount "$testbed" run "$k" "$doctor" --peers $# --wait 60 --json "$dir" \
      >"$scratch/$k.json" 2>"$scratch/$k.err" &
    pids+=($!)
  done
  local stations=("$@") i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    echo $? >"$scratch/${stations[$i]}.rc"
  done
}

# Result of check NAME in station K's report (local or across hosts).
Result() { jq -r --arg name "$2" '(.checks + .across_hosts)[] | select(.name == $name) | .result' "$scratch/$1.json"; }

# Expect CASE STATUS K...: every station's status, the same verdict at each.
Expect() {
  local what=$1 status=$2
  shift 2
  local k first=""
  for k in "$@"; do
    [[ $(cat "$scratch/$k.rc") == "$status" ]] ||
      Fail "$what: station $k exited $(cat "$scratch/$k.rc"), not $status: $(cat "$scratch/$k.err") $(cat "$scratch/$k.json")"
    local summary
    summary=$(jq -r .summary "$scratch/$k.json" 2>/dev/null)
    [[ -n "$first" && "$summary" != "$first" ]] && Fail "$what: station $k's verdict '$summary' differs from '$first'"
    first=${first:-$summary}
  done
  echo "$what: $first"
}

# ExpectResult CASE NAME RESULT K...
ExpectResult() {
  local what=$1 name=$2 result=$3 k
  shift 3
  for k in "$@"; do
    [[ $(Result "$k" "$name") == "$result" ]] || Fail "$what: station $k's $name is '$(Result "$k" "$name")', not $result"
  done
}

Leftovers() { NETFS_MOUNT=$1 "$testbed" run "$2" sh -c "ls -A '$dir'"; }

"$testbed" run 1 mkdir -p "$dir" || { echo "FAIL: cannot make $dir on the volume"; exit 1; }

Doctors "" 1 2 3
Expect coherent 0 1 2 3
for k in 1 2 3; do
  [[ $(jq -r .verdict "$scratch/$k.json") == sound ]] || Fail "coherent: station $k's verdict is not sound"
done
ExpectResult coherent increments_across_hosts pass 1 2 3
[[ -z $(Leftovers "" 1) ]] || Fail "coherent: the doctors left $(Leftovers "" 1)"

"$testbed" remount 2 stock || Fail "remount 2 stock"
Doctors "" 1 2
# The stock mount's page cache would serve its reads; the program's reads of
# the sync file drop the client's pages first, so the share is sound for it.
Expect "one stock mount" 0 1 2
ExpectResult "one stock mount" increments_across_hosts pass 1 2
ExpectResult "one stock mount" stale_reads_across_hosts pass 1 2
ExpectResult "one stock mount" joins_across_hosts pass 1 2
[[ -z $(Leftovers "" 1) ]] || Fail "one stock mount: the doctors left $(Leftovers "" 1)"
"$testbed" remount 2 coherent || Fail "remount 2 coherent"

# Three hosts, one of them with the stock mount, again and again: every run
# makes its checks (a verdict, never "cannot tell"), well within a minute
# (a marker create refused as "exists" once left the others waiting three
# minutes), and names the three hosts apart.
"$testbed" remount 3 stock || Fail "remount 3 stock"
for round in 1 2 3; do
  started=$SECONDS
  Doctors "" 1 2 3
  status=$(cat "$scratch/1.rc")
  [[ $status == 0 || $status == 1 ]] || Fail "three hosts, one stock (run $round): exit $status: $(cat "$scratch/1.err")"
  Expect "three hosts, one stock (run $round)" "$status" 1 2 3
  ((SECONDS - started < 60)) || Fail "three hosts, one stock (run $round) took $((SECONDS - started)) s"
  names=$(jq -r '.hosts[].host' "$scratch/1.json" | sort -u | wc -l)
  ((names == 3)) || Fail "three hosts, one stock (run $round): $names host names, not 3"
  [[ -z $(Leftovers "" 1) ]] || Fail "three hosts, one stock: the doctors left $(Leftovers "" 1)"
done
"$testbed" remount 3 coherent || Fail "remount 3 coherent"

"$testbed" sshfs 3 1 2 || Fail "sshfs 3 1 2"
NETFS_MOUNT=sshfs "$testbed" run 1 mkdir -p "$dir" || Fail "cannot make $dir on the sshfs share"
Doctors sshfs 1 2
Expect sshfs 1 1 2
ExpectResult sshfs file_system fail 1 2
ExpectResult sshfs lock_refused_across_hosts fail 1 2
ExpectResult sshfs sharing_across_hosts fail 1 2
[[ -z $(Leftovers sshfs 1) ]] || Fail "sshfs: the doctors left $(Leftovers sshfs 1)"

((failures == 0)) || exit 1
echo "ok"
