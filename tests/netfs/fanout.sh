#!/usr/bin/env bash
# A group started on every host of the test bed with one command, as an
# operator with a fan-out launcher starts one: an ssh server at each station
# (netfs-testbed ssh), then `pdsh -R ssh -w HOSTS CMD` and `clush -w HOSTS
# CMD` and an ssh loop, each once, CMD being one nptest-agent in the share's directory that
# runs one test once every host has joined, in a directory of its own on
# the volume. The results are read where they meet, in the share's results
# log, and beside it in the agents' own events, which the launchers bring
# back prefixed with each host's name. For each launcher:
#   - every host ran one agent, which exited 0, and each event names the
#     host whose prefix it came back under;
#   - the hosts took the station numbers 1..N, each once;
#   - every agent shows the same aggregate, over N stations, and it is the
#     sum of the speeds the N stations published;
#   - the results log holds one line from each host, each the figure that
#     host's agent reported, over the run all of them took part in;
#   - the group ended: every agent left after its run, and neither the sync
#     file nor a test file stays in the share.
#   fanout.sh
set -uo pipefail
testbed=${NPTEST_TESTBED:?NPTEST_TESTBED names scripts/netfs-testbed}
agent=${NPTEST_AGENT:?NPTEST_AGENT names the nptest-agent program}
instance=${NETFS_INSTANCE:?NETFS_INSTANCE names the test bed}

Skip() {
  [[ "${CI:-}" == true ]] && { echo "FAIL: required under CI: $*"; exit 1; }
  echo "SKIP: $*"
  exit 77
}
reason=$("$testbed" check ssh 2>&1) || Skip "$reason"
for tool in pdsh clush jq; do command -v "$tool" >/dev/null || Skip "no $tool (scripts/deps --test installs it)"; done

count=$("$testbed" status 2>/dev/null | awk '/^stations:/ {print $2}')
((count >= 2)) || { echo "FAIL: no test bed is up"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-fanout.XXXXXX")
trap '"$testbed" ssh-down; rm -rf "$scratch"' EXIT
config=$("$testbed" ssh 2>"$scratch/ssh.err" | tail -n 1)
[[ -r "$config" ]] || { echo "FAIL: no ssh servers: $(cat "$scratch/ssh.err")"; exit 1; }
share=$("$testbed" share)
hosts="npt$instance-s[1-$count]"

failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Check LAUNCHER STATUS: what the launcher's run left in $scratch/LAUNCHER.out
# and in the share's directory $dir/LAUNCHER.
Check() {
  local launcher=$1 status=$2 out=$scratch/$1.out
  ((status == 0)) || Fail "$launcher exited $status: $(tail -n 5 "$scratch/$launcher.err")"
  # "HOST: {event}" lines as one JSON array of events, each with the host
  # it came back under as "via".
  sed -n 's/^\([^:]*\): \({.*\)$/{"via":"\1","line":\2}/p' "$out" |
    jq -s '[.[] | .line + {via}]' >"$scratch/$launcher.json" ||
    { Fail "$launcher: lines that are not JSON: $(head -n 3 "$out")"; return; }
  local events=$scratch/$launcher.json
  Query() { jq -r "$1" "$events"; }
  [[ $(Query '[.[] | select(.host != .via)] | length') == 0 ]] ||
    Fail "$launcher: events whose host is not the one they came from: $(Query '[.[] | select(.host != .via)][0]')"
  [[ $(Query '[.[] | select(.event == "joined") | .via] | unique | length') == "$count" ]] ||
    Fail "$launcher: $(Query '[.[] | select(.event == "joined")] | length') agents joined, not one on each of $count hosts"
  [[ $(Query '[.[] | select(.event == "joined") | .station] | sort | . == [range(1; '"$count"' + 1)]') == true ]] ||
    Fail "$launcher: station numbers $(Query '[.[] | select(.event == "joined") | .station] | sort | tostring'), not 1-$count"
  [[ $(Query '[.[] | select(.event == "aggregate") | del(.host, .station, .via, .event)] | unique | length') == 1 ]] ||
    Fail "$launcher: the agents show different aggregates"
  [[ $(Query '[.[] | select(.event == "aggregate")] | length') == "$count" ]] ||
    Fail "$launcher: $(Query '[.[] | select(.event == "aggregate")] | length') aggregates, not $count"
  # The sum of what each station published, in hundredths as the records
  # hold them, against the aggregate every agent shows.
  local published aggregate
  published=$(Query '[.[] | select(.event == "final") | .published] | add')
  aggregate=$(Query '[.[] | select(.event == "aggregate")][0] | (.aggregate * 100 | round)')
  [[ "$published" == "$aggregate" ]] || Fail "$launcher: aggregate $aggregate hundredths, published $published"
  [[ $(Query '[.[] | select(.event == "aggregate")][0] | .stations, (.speeds | length)' | sort -u) == "$count" ]] ||
    Fail "$launcher: the aggregate is not over $count stations"
  [[ $(Query '[.[] | select(.event == "final" and .completed)] | length') == "$count" ]] ||
    Fail "$launcher: not every run completed"
  [[ $(Query '[.[] | select(.event == "left" and .reason == "runs")] | length') == "$count" ]] ||
    Fail "$launcher: not every agent left after its run"
  # The results log: one line a host, each the figure its agent showed.
  "$testbed" run 1 cat "$dir/$launcher/NET\$TEST.LOG" >"$scratch/$launcher.log" ||
    { Fail "$launcher: no results log in the share"; return; }
  jq -s --slurpfile events "$events" '
    ($events[0] | map(select(.event == "final") | {key: .host, value: .kb_per_sec}) | from_entries) as $finals
    | ($events[0] | map(select(.event == "joined") | {key: .host, value: .station}) | from_entries) as $stations
    | {lines: length, hosts: (map(.host) | unique | length),
       stations: (map(.station) | sort), runs: (map(.start) | unique | length),
       mismatched: [.[] | select(.kb_per_sec != $finals[.host] or .station != $stations[.host]) | .host],
       incomplete: [.[] | select(.completed | not) | .host]}' "$scratch/$launcher.log" >"$scratch/$launcher.logcheck" ||
    { Fail "$launcher: the results log is not JSON lines"; return; }
  local expected
  expected=$(jq -nc --argjson n "$count" '{lines: $n, hosts: $n, stations: [range(1; $n + 1)], runs: 1,
                                           mismatched: [], incomplete: []}')
  [[ $(jq -c . "$scratch/$launcher.logcheck") == "$expected" ]] ||
    Fail "$launcher: the results log does not hold the group's run: $(jq -c . "$scratch/$launcher.logcheck")"
  local left
  left=$("$testbed" run 1 sh -c "ls -A '$dir/$launcher' | grep -vx 'NET\$TEST.LOG'")
  [[ -z "$left" ]] || Fail "$launcher: the share keeps $left"
  echo "$launcher: $count hosts, aggregate $(Query '[.[] | select(.event == "aggregate")][0].aggregate') KB/s"
}

dir=fanout-$$
"$testbed" run 1 mkdir -p "$dir"/{pdsh,clush,ssh} || { echo "FAIL: cannot make $dir on the volume"; exit 1; }
# The group's command in the launcher's directory.
Command() { echo "cd $share/$dir/$1 && $agent --start-when $count --join-timeout 120 --runs 1 --set rw=W,mode=S,size=4096,iterations=200"; }

# pdsh passes PDSH_SSH_ARGS_APPEND to every ssh it starts; clush takes ssh
# options with -o. Both at once, 32 hosts by default.
PDSH_SSH_ARGS_APPEND="-F $config" timeout 180 pdsh -R ssh -w "$hosts" "$(Command pdsh)" \
  >"$scratch/pdsh.out" 2>"$scratch/pdsh.err"
Check pdsh $?
timeout 180 clush -o "-F $config" -w "$hosts" "$(Command clush)" >"$scratch/clush.out" 2>"$scratch/clush.err"
Check clush $?
# One ssh a host, its lines prefixed as the launchers do; the status is the
# worst of theirs (pipefail: ssh's, not sed's).
(
  pids=()
  for ((k = 1; k <= count; k++)); do
    host=npt$instance-s$k
    { timeout 180 ssh -F "$config" -n "$host" "$(Command ssh)" | sed "s/^/$host: /"; } &
    pids+=($!)
  done
  worst=0
  for pid in "${pids[@]}"; do wait "$pid" || worst=$?; done
  exit "$worst"
) >"$scratch/ssh.out" 2>"$scratch/ssh.err"
Check ssh $?

"$testbed" run 1 rm -rf "$dir"
((failures == 0)) || exit 1
echo "ok"
