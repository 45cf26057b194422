# Agents in a benchmark group: stations 1..G_INTERACTIVE stay interactive
# stations in tmux (lib/group.sh), every further station is an nptest-agent
# process. Source it after group.sh:
#
#   source "$here/lib/group.sh"
#   source "$here/lib/agents.sh"
#   G_INTERACTIVE=3
#   group_begin ...; group_start 200      # stations 4..200 are agents
#   group_usage_mark; group_idle 30; group_usage
#   group_change 5; group_run 1000
#   group_check; group_agents_check
#
# An agent's standard output goes both to <id>.jsonl and, through the same
# pane_watch the tmux stations use, to the screens' log: its "joined" event
# is its join mark, the "rw" of its parameters events are its R and W marks,
# its "aggregate" event its prompt mark. So group_start, group_change and
# group_run measure both kinds alike, without knowing which is which.
#
# NPTEST_AGENT names the agent (default build/nptest-agent).

export NPTEST_AGENT=${NPTEST_AGENT:-$G_TOP/build/nptest-agent}
G_INTERACTIVE=${G_INTERACTIVE:-3}
G_AGENT_IDS=()       # a<k> for every agent
G_AGENT_WRAPPERS=()  # the subshells that release and wait for them

[[ -x $NPTEST_AGENT ]] || { echo "no $NPTEST_AGENT: build it first" >&2; exit 2; }
command -v jq >/dev/null || { echo "no jq (scripts/deps --test installs it)" >&2; exit 2; }

# The tmux station of group.sh, kept under another name.
eval "group_tmux_station() $(declare -f group_station | tail -n +2)"

group_station() {
    if (($1 <= G_INTERACTIVE)); then group_tmux_station "$1"; else group_agent "$1"; fi
}

# group_agent <k>: agent k, started when group_go releases it; in bed mode on
# test-bed host group_host k, where the bed makes its mount the current
# directory.
group_agent() {
    local k=$1 id=a$1 run=()
    mkfifo "$E2E_DIR/go$k"
    [[ $G_MODE == bed ]] && run=("$G_TESTBED" run "$(group_host "$k")")
    (
        read -r _ <"$E2E_DIR/go$k"
        [[ $G_MODE == bed ]] || cd "$E2E_SHARE" || exit 1
        "${run[@]}" "$NPTEST_AGENT" </dev/null 2>"$E2E_DIR/$id.err" \
            > >(tee "$E2E_DIR/$id.jsonl" | "$PANE_WATCH" "$G_LOG" "$k" 'join="event":"joined"' \
                'R="rw":"R"' 'W="rw":"W"' 'prompt="event":"aggregate"' 'wait="event":"aggregate"' \
                'done="event":"final"') &
        echo $! >"$E2E_DIR/$id.pid"
        wait $! 2>/dev/null
        echo $? >"$E2E_DIR/$id.rc"
    ) &
    G_AGENT_WRAPPERS+=("$!")
    disown $!  # stopped by pid at the end, without a job report
    G_AGENT_IDS+=("$id")
}

# The end of group.sh, with the agents stopped first.
eval "group_end_stations() $(declare -f group_end | tail -n +2)"
group_end() {
    local status=$? pid
    e2e_kill_stations "${G_AGENT_IDS[@]}"
    for pid in "${G_AGENT_WRAPPERS[@]}"; do e2e_alive "$pid" && kill -KILL "$pid" 2>/dev/null; done
    (exit "$status")
    group_end_stations
}

# "kind pid" of every station still running: s = interactive, a = agent.
group_station_pids() {
    local k pid
    for ((k = 1; k <= G_COUNT; k++)); do
        if ((k <= G_INTERACTIVE)); then
            pid=$(cat "$E2E_DIR/s$k.pid" 2>/dev/null) && echo "s $pid"
        else
            pid=$(cat "$E2E_DIR/a$k.pid" 2>/dev/null) && echo "a $pid"
        fi
    done
}

# CPU time (clock ticks, user + system) of every station now.
group_usage_mark() {
    local kind pid
    G_USAGE_START=$EPOCHREALTIME
    group_station_pids | while read -r kind pid; do
        [[ -r /proc/$pid/stat ]] && echo "$kind $pid $(awk '{print $14 + $15}' "/proc/$pid/stat")"
    done >"$E2E_DIR/usage0"
}

# Idle CPU (% of a core) and RSS (MB) per station since group_usage_mark:
# G_CPU_S / G_CPU_A "mean max" for interactive stations and for agents,
# G_RSS_S / G_RSS_A likewise.
group_usage() {
    local seconds tck kind pid ticks now rss
    seconds=$(awk -v a="$G_USAGE_START" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')
    tck=$(getconf CLK_TCK)
    while read -r kind pid ticks; do
        [[ -r /proc/$pid/stat ]] || continue
        now=$(awk '{print $14 + $15}' "/proc/$pid/stat")
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
        echo "$kind $(awk -v a="$ticks" -v b="$now" -v t="$tck" -v s="$seconds" 'BEGIN {printf "%.3f", (b - a) / t / s * 100}') $rss"
    done <"$E2E_DIR/usage0" >"$E2E_DIR/usage1"
    local stats='BEGIN {n = 0; m = 0; t = 0} $1 == kind {n++; t += $c; if ($c > m) m = $c}
        END {if (n) printf "%.2f %.2f\n", t / n / d, m / d; else print "- -"}'
    G_CPU_S=$(awk -v kind=s -v c=2 -v d=1 "$stats" "$E2E_DIR/usage1")
    G_CPU_A=$(awk -v kind=a -v c=2 -v d=1 "$stats" "$E2E_DIR/usage1")
    G_RSS_S=$(awk -v kind=s -v c=3 -v d=1024 "$stats" "$E2E_DIR/usage1")
    G_RSS_A=$(awk -v kind=a -v c=3 -v d=1024 "$stats" "$E2E_DIR/usage1")
}

# The change delays of group_change by kind: G_CHANGE_KINDS "p99 at the
# other interactive stations / p99 at the agents".
group_change_by_kind() {
    local s a
    s=$(awk -v i="$G_INTERACTIVE" '$1 <= i {print $2}' "$E2E_DIR/change" | group_percentiles | awk '{print $2}')
    a=$(awk -v i="$G_INTERACTIVE" '$1 > i {print $2}' "$E2E_DIR/change" | group_percentiles | awk '{print $2}')
    G_CHANGE_KINDS="$s / $a"
}

# F1 to each test file's first write at the server in the last group_run:
# G_FIRST_P="p50 p99 max".
group_first_writes() {
    G_FIRST_P=$(awk -v f1="$G_F1" -v s="$G_SECOND" '$1 >= s && $3 == "MODIFY" && $2 ~ /^VX\$TEST\./ && !($2 in seen) {seen[$2] = 1; print $1 - f1}' \
        "$G_SERVER_LOG" | group_percentiles)
}

# The published speeds (hundredths of KB/s) of stations 1..G_COUNT in use,
# "station speed" a line, from one read of the sync file.
group_published() {
    od -An -v -tu1 -j 12 -N $((5 * G_COUNT)) "$(e2e_sync_path)" | tr -s ' \n' '\n\n' | grep . |
        awk '{b[NR - 1] = $1} END {
            for (i = 0; i * 5 < NR; i++) {
                s = b[5*i+1] + 256 * b[5*i+2] + 65536 * b[5*i+3] + 16777216 * b[5*i+4]
                if (s >= 2147483648) s -= 4294967296
                if (b[5*i] != 0) print i + 1, s
            } }'
}

# After group_run: agents that ended (G_FATAL grows by them), every agent's
# count, and whether every station's aggregate is the sum of the published
# speeds: G_AGGREGATE "yes", or "no" with what differed. Interactive
# stations are read from their screens, agents from their last aggregate
# event, whose speed list must match the data records too.
group_agents_check() {
    local id fatal=0 wrong=0 k
    for id in "${G_AGENT_IDS[@]}"; do
        if [[ -s $E2E_DIR/$id.rc ]]; then
            fatal=$((fatal + 1))
            group_log "$id ended with status $(cat "$E2E_DIR/$id.rc"): $(head -c 200 "$E2E_DIR/$id.err")"
            continue
        fi
        [[ $(jq -s '[.[] | select(.event == "parameters")] | last | .stations' "$E2E_DIR/$id.jsonl") == "$G_COUNT" ]] ||
            wrong=$((wrong + 1))
    done
    G_FATAL=$((G_FATAL + fatal))
    if ((wrong > 0)); then
        if [[ $G_COUNTS == exact ]]; then G_COUNTS="$wrong agents show another count"; else G_COUNTS+=";$wrong agents show another count"; fi
    fi

    local published sum screen bad=()
    published=$(group_published)
    sum=$(awk '{t = $2 / 100 + t} END {printf "%.2f", t}' <<<"$published")
    # The screen shows the sum in its nine columns, with fewer decimals when
    # two do not fit.
    screen=$(awk '{t = $2 / 100 + t} END {
        for (d = 2; d >= 0; d--) { s = sprintf("%4." d "f", t); if (length(s) <= 9) break }
        print s }' <<<"$published")
    for ((k = 1; k <= G_INTERACTIVE && k <= G_COUNT; k++)); do
        local shown
        shown=$(e2e_field "s$k" 10 71 9)
        [[ ${shown%% *} == "$screen" ]] || bad+=("s$k shows $shown")
    done
    for id in "${G_AGENT_IDS[@]}"; do
        [[ -s $E2E_DIR/$id.rc ]] && continue
        local event
        event=$(jq -c 'select(.event == "aggregate")' "$E2E_DIR/$id.jsonl" | tail -n 1)
        [[ -n $event ]] || { bad+=("$id: no aggregate"); continue; }
        [[ $(jq -r '.aggregate | . * 100 | round | . / 100' <<<"$event" | awk '{printf "%.2f", $1}') == "$sum" ]] ||
            bad+=("$id: aggregate $(jq .aggregate <<<"$event")")
        [[ $(jq -r '.speeds[] | "\(.station) \(.kb_per_sec * 100 | round)"' <<<"$event") == "$published" ]] ||
            bad+=("$id: speeds differ")
    done
    G_AGGREGATE_SUM=$sum
    if ((${#bad[@]} == 0)); then
        G_AGGREGATE=yes
    else
        G_AGGREGATE="no (${#bad[@]}: ${bad[0]})"
        group_log "aggregate $sum from the data records; differing: ${bad[*]}"
    fi
}

# The last station's end of run to every station's aggregate, in the last
# group_run: G_AGG_LAG, seconds ("Test completed" on a screen, an agent's
# final event; ">> Please Wait <<", an agent's aggregate event), and
# G_RUN_END_LAG from the end of the last run's timed part as its line in the
# results log gives it (an agent's final event comes once its line is in the
# log, after the appends of the stations before it).
group_aggregate_lag() {
    local done shown ended
    done=$(group_marks done "$G_F1" | awk '!($2 in seen) {seen[$2] = 1; if ($1 > m) m = $1} END {printf "%.6f", m}')
    shown=$(group_marks wait "$G_F1" | awk '!($2 in seen) {seen[$2] = 1; if ($1 > m) m = $1} END {printf "%.6f", m}')
    G_AGG_LAG=$(awk -v a="$done" -v b="$shown" 'BEGIN {if (a > 0 && b > 0) printf "%.2f", b - a; else print "-"}')
    ended=$(jq -r --argjson f1 "$G_F1" 'select(.wall_end_us / 1e6 > $f1) | .wall_end_us' "$E2E_SHARE/NET\$TEST.LOG" 2>/dev/null |
        sort -n | tail -n 1)
    [[ -z ${E2E_KEEP:-} ]] || cp "$E2E_SHARE/NET\$TEST.LOG" "$E2E_DIR/results.log" 2>/dev/null
    G_RUN_END_LAG=$(awk -v a="${ended:-0}" -v b="$shown" 'BEGIN {if (a > 0 && b > 0) printf "%.2f", b - a / 1e6; else print "-"}')
}

# A station has ended: its exit status is in, or its process is gone. Among
# a thousand stations a pid is soon taken again by another process, which
# then looks alive: a process that began after <ticks> (clock ticks since
# boot, as /proc gives process start times) is not the station's.
# Builtins only: it is asked of every station twenty times a second.
group_station_ended() {
    local id=$1 ticks=$2 pid stat fields
    [[ -s $E2E_DIR/$id.rc ]] && return 0
    read -r pid 2>/dev/null <"$E2E_DIR/$id.pid" || return 0
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 0
    read -ra fields <<<"${stat##*) }"  # from the third field on: the name may hold blanks
    ((${fields[19]:-0} > ticks))
}

# Alt-F10 at station 1 to the last station's exit: G_QUIT, seconds, or
# "N left" when stations were still running after <limit> seconds. A
# station's exit is the time of its status file, written by its wrapper as
# it ended (the time of the pass that saw it gone where it has none): a
# pass over a thousand stations takes this loop a good part of a second.
# G_QUIT_SEEN: the same to the pass that found the last one gone;
# G_QUIT_PHASE: the part of its wall-clock second at which Alt-F10 was
# typed (the stations read the record as each second begins, so the wait
# to learn of the mark is about one minus that).
group_quit_all() {
    local limit=${1:-120} ids=() k id pid t0 left ticks stamped=() unstamped=()
    ticks=$(awk -v t="$(getconf CLK_TCK)" '{printf "%d", $1 * t}' /proc/uptime)
    for ((k = 1; k <= G_COUNT; k++)); do
        if ((k <= G_INTERACTIVE)); then id=s$k; else id=a$k; fi
        group_station_ended "$id" "$ticks" || ids+=("$id")
    done
    t0=$EPOCHREALTIME
    G_QUIT_PHASE=$(awk -v t="$t0" 'BEGIN {printf "%.2f", t - int(t)}')
    e2e_keys s1 M-F10
    local end=$((SECONDS + limit))
    for (( ; ; )); do
        local running=() seen=$EPOCHREALTIME
        for id in "${ids[@]}"; do
            if ! group_station_ended "$id" "$ticks"; then
                running+=("$id")
            elif [[ -s $E2E_DIR/$id.rc ]]; then
                stamped+=("$E2E_DIR/$id.rc")
            else
                unstamped+=("$seen")
            fi
        done
        ids=("${running[@]}")
        left=${#ids[@]}
        ((left == 0 || SECONDS >= end)) && break
        sleep 0.05
    done
    if ((left == 0)); then
        G_QUIT_SEEN=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.2f", b - a}')
        G_QUIT=$({
            ((${#stamped[@]})) && printf '%s\0' "${stamped[@]}" | xargs -0 stat -c %.6Y
            ((${#unstamped[@]})) && printf '%s\n' "${unstamped[@]}"
        } | awk -v a="$t0" '$1 > b {b = $1} END {printf "%.2f", b - a}')
    else
        G_QUIT="$left left"
        # Which, and where each one is: its last event and what it waits in.
        for id in "${ids[@]}"; do
            pid=$(cat "$E2E_DIR/$id.pid" 2>/dev/null) || continue
            group_log "$id (pid $pid) still runs, in $(cat "/proc/$pid/wchan" 2>/dev/null):" \
                "$(tail -n 1 "$E2E_DIR/$id.jsonl" 2>/dev/null | cut -c1-160) $(tail -n 2 "$E2E_DIR/$id.err" 2>/dev/null)"
        done
    fi
}
