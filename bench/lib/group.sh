# A group of real interactive stations in tmux, for benchmarks. Source it
# from a bench script (run as root for the GlusterFS test bed):
#
#   source "$(dirname "$0")/lib/group.sh"
#   group_begin scale bed          # or: group_begin NAME local
#   group_bed_up 20                # test bed with 20 hosts (bed mode only)
#   group_slow 20 50               # host 20 behind a link delayed 50 ms each way
#   group_start 20                 # all 20 released together; join times
#   group_change 5                 # 5 parameter changes at station 1
#   group_run 1000                 # F1 at station 1, a 1000-record write test
#   group_check                    # fatal count and exact counts
#
# Every station is the real program in an 80x25 tmux pane of its own (the
# end-to-end harness, tests/e2e/lib.sh): in bed mode each runs on a test-bed
# host of its own (scripts/netfs-testbed run K), with its own client mount;
# in local mode all share one local directory. What the figures are read
# from, chosen to cost the group nothing:
#   - each pane's output goes through pipe-pane to bench/pane_watch, which
#     timestamps the texts that show a join, a parameter value and the
#     prompt: a station's screen, observed as it is drawn;
#   - the server's view: inotifywait on the brick (or the local directory)
#     timestamps the first write of every test file;
#   - lock transactions: GlusterFS's own per-operation counts on the brick
#     (volume profile), two lock calls per transaction.
# Results are left in variables named G_* (see each function) for the
# caller's table. Everything started is stopped by process id at exit.
#
# NPTEST names the program (default build/nptest), PANE_WATCH the watcher
# (default build/bench/pane_watch), NETFS_INSTANCE the test bed.

G_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
G_TOP=$(cd "$G_LIB_DIR/../.." && pwd)
export NPTEST=${NPTEST:-$G_TOP/build/nptest}
PANE_WATCH=${PANE_WATCH:-$G_TOP/build/bench/pane_watch}
G_TESTBED=$G_TOP/scripts/netfs-testbed
source "$G_TOP/tests/e2e/lib.sh"

G_MODE=
G_COUNT=0
G_PER_HOST=${G_PER_HOST:-1}  # stations a test-bed host runs (bed mode)
G_SLOW=()            # station numbers behind a slow link
G_SLOW_PGIDS=()      # wirefilter process groups
G_SLOW_PIDS=()       # vde_switch daemons
G_SLOW_LINKS=()      # devices made for slow links
G_SERVER_WATCH=
G_FILES_WATCH=
G_BED_IS_UP=

# group_hosts <count>: test-bed hosts for a group of <count> stations.
group_hosts() { echo $((($1 + G_PER_HOST - 1) / G_PER_HOST)); }

# group_host <k>: the host station k runs on; the hosts take the stations in
# turn, so that every host runs stations of the group's start and of its end.
group_host() { echo $((($1 - 1) % $(group_hosts "$G_COUNT") + 1)); }

group_log() { printf '[group %s] %s\n' "$(date +%T)" "$*" >&2; }

# group_begin <name> bed|local
group_begin() {
    G_MODE=$2
    [[ $G_MODE == bed || $G_MODE == local ]] || { echo "group_begin: mode is bed or local" >&2; exit 2; }
    [[ -x $PANE_WATCH ]] || { echo "no $PANE_WATCH: build the bench targets first" >&2; exit 2; }
    command -v inotifywait >/dev/null || { echo "no inotifywait (scripts/deps --bench installs it)" >&2; exit 2; }
    if [[ $G_MODE == bed ]]; then
        [[ $(id -u) == 0 ]] || { echo "the test bed needs root" >&2; exit 2; }
        "$G_TESTBED" check >/dev/null || { echo "no test bed here: $("$G_TESTBED" check)" >&2; exit 2; }
    fi
    e2e_begin "$1"
    trap group_end EXIT
    T set -g escape-time 10
    G_LOG=$E2E_DIR/screens.log
    G_SERVER_LOG=$E2E_DIR/server.log
    : >"$G_LOG"
    : >"$G_SERVER_LOG"
}

# Stops stations, watchers, slow links and the test bed, then the harness.
group_end() {
    local status=$?
    e2e_kill_stations "${E2E_STATIONS[@]}"
    [[ -n $G_SERVER_WATCH ]] && e2e_alive "$G_SERVER_WATCH" && kill "$G_SERVER_WATCH" 2>/dev/null
    group_unwatch_files
    # The test bed goes while the slow links still carry its clients' last
    # words: a client cut off keeps its host's network alive for minutes.
    if [[ -n $G_BED_IS_UP ]]; then "$G_TESTBED" down >/dev/null 2>&1; fi
    group_slow_down
    (exit "$status")
    e2e_end
}

# The directory as the server holds it: the brick, or the local directory.
group_server_dir() {
    if [[ $G_MODE == bed ]]; then "$G_TESTBED" brick; else printf '%s' "$E2E_SHARE"; fi
}

# group_bed_up <hosts>: a fresh test bed, with per-operation counts on.
group_bed_up() {
    [[ $G_MODE == bed ]] || return 0
    local tries=0
    until "$G_TESTBED" up "$1"; do
        # A concurrent teardown of another instance can fail a set-up.
        ((++tries < 3)) || e2e_fail "test bed did not come up"
        sleep 2
    done
    G_BED_IS_UP=1
    gluster --mode=script volume profile "nptest${NETFS_INSTANCE:-0}" start >/dev/null ||
        group_log "no volume profile: lock counts will be missing"
    # The sync record and data records are read from the server's side.
    E2E_SHARE=$("$G_TESTBED" brick)
}

# group_slow <host> <ms>: the host's link to the server delayed <ms> each
# way (vde_switch hub + wirefilter between two tap devices), with static ARP
# entries on both ends so that neighbour discovery does not wait on it.
group_slow() {
    local k=$1 ms=$2 inst=${NETFS_INSTANCE:-0}
    local host=npt${inst}v$k bridge=nptbr$inst ns=npt$inst-s$k
    local sb=nps${inst}b$k ta=nps${inst}a$k tb=nps${inst}c$k dir=$E2E_DIR/slow$k
    mkdir -p "$dir"
    ip link add "$sb" type bridge && G_SLOW_LINKS+=("$sb") || e2e_fail "slow link $k: bridge"
    ip link set "$sb" up
    ip tuntap add dev "$ta" mode tap && G_SLOW_LINKS+=("$ta") || e2e_fail "slow link $k: tap"
    ip tuntap add dev "$tb" mode tap && G_SLOW_LINKS+=("$tb") || e2e_fail "slow link $k: tap"
    ip link set "$host" nomaster && ip link set "$host" master "$sb" || e2e_fail "slow link $k: move"
    ip link set "$ta" master "$sb" up && ip link set "$tb" master "$bridge" up || e2e_fail "slow link $k: taps"
    vde_switch --daemon --hub --tap "$ta" --sock "$dir/sw" --pidfile "$dir/sw.pid" </dev/null >"$dir/sw.log" 2>&1 ||
        e2e_fail "slow link $k: vde_switch"
    # The daemon writes its pid file after the command has returned.
    e2e_until 5 "vde_switch of slow link $k" test -s "$dir/sw.pid"
    G_SLOW_PIDS+=("$(cat "$dir/sw.pid")")
    setsid -f sh -c 'echo $$ >"$0/wf.pgid"; sleep infinity | wirefilter -v "$0/sw:tap://$1" -d "$2"' \
        "$dir" "$tb" "$ms" </dev/null >"$dir/wf.log" 2>&1
    e2e_until 5 "wirefilter of slow link $k" test -s "$dir/wf.pgid"
    G_SLOW_PGIDS+=("$(cat "$dir/wf.pgid")")
    local serverMac stationMac
    serverMac=$(cat "/sys/class/net/$bridge/address")
    stationMac=$(ip -n "$ns" link show eth0 | awk '/link\/ether/ {print $2}')
    ip -n "$ns" neigh replace "10.77.$inst.1" lladdr "$serverMac" dev eth0 nud permanent
    ip neigh replace "10.77.$inst.$((10 + k))" lladdr "$stationMac" dev "$bridge" nud permanent
    G_SLOW+=("$k")
}

group_slow_down() {
    local pid dev
    for pid in "${G_SLOW_PGIDS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    for pid in "${G_SLOW_PIDS[@]}"; do e2e_alive "$pid" && kill -TERM "$pid" 2>/dev/null; done
    for dev in "${G_SLOW_LINKS[@]}"; do ip link del "$dev" 2>/dev/null; done
    G_SLOW_PGIDS=() G_SLOW_PIDS=() G_SLOW_LINKS=()
}

group_is_slow() {
    local k
    for k in "${G_SLOW[@]}"; do [[ $k == "$1" ]] && return 0; done
    return 1
}

# group_station <k>: station k's pane, its output watched; the station itself
# starts when group_go releases it.
group_station() {
    local k=$1 id=s$1 run
    mkfifo "$E2E_DIR/go$k"
    if [[ $G_MODE == bed ]]; then run="'$G_TESTBED' run $(group_host "$k") bash"; else run="bash"; fi
    T new-session -d -s "$id" -x 80 -y 25 -c "$E2E_SHARE" \
        "read _ <'$E2E_DIR/go$k'; exec $run '$E2E_LIB_DIR/pane.sh' '$E2E_DIR/$id' '$NPTEST' C.UTF-8" \; \
        pipe-pane -O -t "=$id:" "exec '$PANE_WATCH' '$G_LOG' $k 'join=Stations in test' 'R=READ' 'W=WRITE' 'prompt=Select Options' 'wait=Please Wait' 'done=Test completed'" ||
        e2e_fail "cannot start $id"
    E2E_STATIONS+=("$id")
}

# group_go <k>...: releases the stations; their start times go to
# $E2E_DIR/started ("time k").
group_go() {
    local k
    for k in "$@"; do
        printf '%s %s\n' "$EPOCHREALTIME" "$k" >>"$E2E_DIR/started"
        : >"$E2E_DIR/go$k"
    done
}

# Lines "time k name" of the screens' log for one name after a time.
group_marks() { awk -v name="$1" -v after="${2:-0}" '$3 == name && $1 > after' "$G_LOG"; }

# The count of stations that showed <name> after <time>.
group_count_marks() { group_marks "$1" "$2" | awk '{print $2}' | sort -u | wc -l; }

# group_wait_marks <name> <after> <count> <seconds>
group_wait_marks() {
    local deadline=$((SECONDS + $4))
    while (($(group_count_marks "$1" "$2") < $3)); do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Percentiles of numbers on standard input: "p50 p99 max" (nearest rank),
# or "- - -" when there are none.
group_percentiles() {
    sort -g | awk '{v[NR] = $1} END {
        if (NR == 0) { print "- - -"; exit }
        i50 = int(NR * 0.50 + 0.999999); i99 = int(NR * 0.99 + 0.999999)
        printf "%.2f %.2f %.2f\n", v[i50], v[i99], v[NR] }'
}

# Starts the server-side watch of the test files.
group_watch_server() {
    inotifywait -m -q -e create,modify --format '%f %e' "$(group_server_dir)" 2>/dev/null |
        while read -r file event; do printf '%s %s %s\n' "$EPOCHREALTIME" "$file" "$event"; done >>"$G_SERVER_LOG" &
    G_SERVER_WATCH=$(jobs -p | tail -1)
    # The pipeline's first process is the watcher itself.
    G_SERVER_WATCH=$(pgrep -P $$ -n inotifywait || echo "$G_SERVER_WATCH")
    sleep 0.3  # inotifywait is watching once it has set up
}

# Also watches each test file that exists, itself: a file reopened (for
# direct transfers) is written by the brick through its second name under
# .glusterfs, which the directory's watch does not see. Same log, same lines.
group_watch_files() {
    group_unwatch_files
    local files=("$(group_server_dir)"/VX\$TEST.*)
    [[ -e ${files[0]} ]] || return 0
    inotifywait -m -q -e modify --format '%w %e' "${files[@]}" 2>/dev/null |
        while read -r path event; do printf '%s %s %s\n' "$EPOCHREALTIME" "${path##*/}" "$event"; done >>"$G_SERVER_LOG" &
    G_FILES_WATCH=$(pgrep -P $$ -n inotifywait || true)
    sleep 0.3
}

group_unwatch_files() {
    [[ -n $G_FILES_WATCH ]] && e2e_alive "$G_FILES_WATCH" && kill "$G_FILES_WATCH" 2>/dev/null
    G_FILES_WATCH=
}

# group_start <count>: every station's pane, all released at once into an
# empty directory, as a group that starts together does (the first second,
# when the sync file is made and its first record written, included).
# G_JOIN="p50 max" seconds from release to the station's first screen,
# G_JOIN_FAST and G_JOIN_SLOW the same for the stations on normal and on
# slow links, G_JOIN_ALL the seconds until the last one showed it.
group_start() {
    local count=$1 k all=()
    G_COUNT=$count
    for ((k = 1; k <= count; k++)); do
        group_station "$k"
        all+=("$k")
    done
    local released=$EPOCHREALTIME
    group_go "${all[@]}"
    group_wait_marks join 0 "$count" $((60 + count)) || group_log "only $(group_count_marks join 0) of $count stations joined"
    G_JOIN=$(awk 'NR == FNR {start[$2] = $1; next} $3 == "join" && !($2 in seen) {seen[$2] = 1; print $1 - start[$2]}' \
        "$E2E_DIR/started" "$G_LOG" | group_percentiles | awk '{print $1, $3}')
    G_JOIN_ALL=$(group_marks join | awk -v r="$released" 'BEGIN {m = 0} {if ($1 - r > m) m = $1 - r} END {printf "%.2f", m}')
    # The same apart for the stations on normal and on slow links.
    local times k d
    times=$(awk 'NR == FNR {start[$2] = $1; next} $3 == "join" && !($2 in seen) {seen[$2] = 1; print $2, $1 - start[$2]}' \
        "$E2E_DIR/started" "$G_LOG")
    G_JOIN_FAST=$(while read -r k d; do group_is_slow "$k" || echo "$d"; done <<<"$times" | group_percentiles | awk '{print $1, $3}')
    G_JOIN_SLOW=$(while read -r k d; do group_is_slow "$k" && echo "$d"; done <<<"$times" | group_percentiles | awk '{print $1, $3}')
    # Joined means counted: wait until the shared record counts everybody.
    e2e_until 60 "the shared record counts $count stations" e2e_sync_is station "$count"
}

# "p50 / max; p50 / max": the join on normal links, then on slow ones.
group_join_split() { echo "${G_JOIN_FAST// / / }; ${G_JOIN_SLOW// / / }"; }

# Lock calls and reads per station per second while the group idles for
# <seconds>: G_LOCKS and G_READS ("-" without counts).
group_idle() {
    local seconds=$1 vol=nptest${NETFS_INSTANCE:-0}
    G_LOCKS=- G_READS=- G_BRICK_CPU=-
    if [[ $G_MODE != bed ]]; then
        sleep "$seconds"
        return
    fi
    # The brick's CPU over the same seconds (% of a core).
    local brick file ticks0=
    for file in /run/gluster/vols/"$vol"/*.pid; do [[ -e $file ]] && brick=$(cat "$file"); done
    [[ -n ${brick:-} && -r /proc/$brick/stat ]] && ticks0=$(awk '{print $14 + $15}' "/proc/$brick/stat")
    local began=$EPOCHREALTIME
    gluster --mode=script volume profile "$vol" info incremental >/dev/null 2>&1
    sleep "$seconds"
    if [[ -n $ticks0 && -r /proc/$brick/stat ]]; then
        G_BRICK_CPU=$(awk -v a="$ticks0" -v b="$(awk '{print $14 + $15}' "/proc/$brick/stat")" -v t="$(getconf CLK_TCK)" \
            -v s="$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')" 'BEGIN {printf "%.1f", (b - a) / t / s * 100}')
    fi
    local info
    info=$(gluster --mode=script volume profile "$vol" info incremental 2>/dev/null) || return 0
    read -r G_LOCKS G_READS <<<"$(awk -v n="$G_COUNT" '
        /^Interval/ {inside = 1}
        inside && $NF == "LK" {lk = $(NF - 1)}
        inside && $NF == "READ" {rd = $(NF - 1)}
        inside && /Duration:/ {d = $2}
        END {if (d > 0) printf "%.2f %.2f\n", lk / 2 / n / d, rd / n / d; else print "- -"}' <<<"$info")"
}

# group_change <count>: <count> changes of read/write at station 1, each at a
# different point of a wall-clock second, each waited for at every station.
# G_CHANGE="p50 p99 max" (all others), G_CHANGE_FAST and G_CHANGE_SLOW for
# the stations on normal and on slow links: seconds from the key at station
# 1 to the other station showing the new value (the wait for the lock at
# station 1 included, as its operator would see it).
group_change() {
    local rounds=$1 i word key after t0
    : >"$E2E_DIR/change"
    for ((i = 0; i < rounds; i++)); do
        if ((i % 2 == 0)); then word=R key=r; else word=W key=w; fi
        # Spread the changes over the second: 0.05, 0.25, 0.45, ...
        local phase
        phase=$(awk -v i="$i" 'BEGIN {printf "%.2f", 0.05 + (i * 0.2) % 1}')
        sleep "$(awk -v now="$EPOCHREALTIME" -v p="$phase" 'BEGIN {f = now - int(now); w = p - f; if (w < 0.3) w += 1; printf "%.3f", w}')"
        after=$EPOCHREALTIME
        e2e_type s1 "$key"
        group_wait_marks "$word" "$after" "$G_COUNT" 30 ||
            group_log "change $i: only $(group_count_marks "$word" "$after") of $G_COUNT stations showed it"
        t0=$after
        group_marks "$word" "$after" | awk -v t0="$t0" '$2 != 1 && !($2 in seen) {seen[$2] = 1; print $2, $1 - t0}' \
            >>"$E2E_DIR/change"
        sleep 0.5
    done
    G_CHANGE=$(awk '{print $2}' "$E2E_DIR/change" | group_percentiles)
    local k d
    G_CHANGE_FAST=$(while read -r k d; do group_is_slow "$k" || echo "$d"; done <"$E2E_DIR/change" | group_percentiles)
    G_CHANGE_SLOW=$(while read -r k d; do group_is_slow "$k" && echo "$d"; done <"$E2E_DIR/change" | group_percentiles)
}

# group_run_starts <after>: each station's start sample (wall clock, s) of
# the run whose lines in the results log began after the wall-clock time
# <after>, one a line. The stations make the probe for direct transfers
# before the run's start second (a probe of an empty file writes), so the
# server's first write to a test file within a run counts from that second.
group_run_starts() {
    jq -r --argjson after "$1" 'select(.wall_start_us / 1e6 > $after) | .wall_start_us / 1e6' \
        "$E2E_SHARE/NET\$TEST.LOG" 2>/dev/null
}

# group_run_second <after>: the run's start second (see group_run_starts),
# or <after> where the log has no line of it.
group_run_second() {
    group_run_starts "$1" | awk -v a="$1" 'NR == 1 || $1 < m {m = $1} END {if (NR) printf "%d", m; else print a}'
}

# group_run <iterations>: station 1 sets a write test of <iterations>
# records of 4096 bytes, then F1; waits until every station is back at the
# prompt. G_FIRST="p50 max" seconds from F1 to each test file's first write
# at the server in the run, G_SKEW the last first write minus the first,
# G_OWN_SKEW the spread of the stations' own start samples, G_WRITERS how
# many test files were written, G_F1 the wall-clock time of F1, G_SECOND
# the run's start second.
group_run() {
    local iterations=$1
    e2e_type s1 w
    e2e_wait_field s1 3 58 "WRITE"
    e2e_set_iterations s1 "$iterations"
    sleep 2  # every station has shown the new value
    group_watch_files
    local f1=$EPOCHREALTIME
    G_F1=$f1
    e2e_keys s1 F1
    group_wait_marks prompt "$f1" "$G_COUNT" $((120 + 2 * G_COUNT)) ||
        group_log "only $(group_count_marks prompt "$f1") of $G_COUNT stations came back to the prompt"
    sleep 1  # the last writes reach the log
    local firsts
    G_SECOND=$(group_run_second "$f1")
    G_OWN_SKEW=$(group_run_starts "$f1" | sort -g | awk 'NR == 1 {a = $1} {b = $1} END {if (NR) printf "%.2f", b - a; else print "-"}')
    firsts=$(awk -v f1="$f1" -v s="$G_SECOND" '$1 >= s && $3 == "MODIFY" && $2 ~ /^VX\$TEST\./ && !($2 in seen) {seen[$2] = 1; print $1 - f1}' "$G_SERVER_LOG")
    G_WRITERS=$(printf '%s\n' "$firsts" | grep -c .)
    G_FIRST=$(printf '%s\n' "$firsts" | grep . | group_percentiles | awk '{print $1, $3}')
    G_SKEW=$(printf '%s\n' "$firsts" | grep . | sort -g | awk 'NR == 1 {a = $1} {b = $1} END {if (NR) printf "%.2f", b - a; else print "-"}')
}

# Stations that ended (a fatal report ends one with status 255): G_FATAL.
# Counts: the shared record counts every station, no countdown is left, every
# data record is in use, and every screen shows the count: G_COUNTS "exact" or what differed.
group_check() {
    local id pid fatal=0
    for id in "${E2E_STATIONS[@]}"; do
        if e2e_has_rc "$id"; then
            fatal=$((fatal + 1))
            group_log "$id ended with status $(cat "$E2E_DIR/$id.rc")"
        else
            pid=$(cat "$E2E_DIR/$id.pid" 2>/dev/null)
            e2e_alive "$pid" || { fatal=$((fatal + 1)); group_log "$id is gone"; }
        fi
    done
    G_FATAL=$fatal
    local problems=() record
    record=$(e2e_sync_record)
    read -ra r <<<"$record"
    [[ ${r[0]} == "$G_COUNT" && ${r[1]} == "$G_COUNT" && ${r[6]} == 0 ]] || problems+=("record $record")
    local n inUse speed unused=0
    for ((n = 1; n <= G_COUNT; n++)); do
        read -r inUse speed <<<"$(e2e_data_record "$n")"
        [[ $inUse == 255 ]] || unused=$((unused + 1))
    done
    ((unused == 0)) || problems+=("$unused data records not in use")
    local wrong=0 shown
    for id in "${E2E_STATIONS[@]}"; do
        shown=$(e2e_capture "$id" | sed -n 8p)
        shown=${shown:58:10}
        [[ ${shown%% *} == "$G_COUNT" ]] || wrong=$((wrong + 1))
    done
    ((wrong == 0)) || problems+=("$wrong screens show another count")
    if ((${#problems[@]} == 0)); then G_COUNTS=exact; else G_COUNTS=$(IFS=';'; echo "${problems[*]}"); fi
}
