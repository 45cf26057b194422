# bench/start_skew --agents: sourced by bench/start_skew with $count,
# $starts and $iterations set. Agents on the test bed's hosts, their
# commands through a FIFO each, their events in a file each.
AGENT=${AGENT:-$G_TOP/build/nptest-agent}
[[ -x $AGENT ]] || { echo "no $AGENT: build first" >&2; exit 2; }
group_begin "skewagents$count" bed
group_bed_up "$count"
group_watch_server
agentPids=()
StopAgents() {
    local status=$? pid
    for pid in "${agentPids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${agentPids[@]}"; do wait "$pid" 2>/dev/null; done
    (exit "$status")
    group_end
}
trap StopAgents EXIT

# Lines of agent K's events that are EVENT events.
Events() { grep -c "\"event\":\"$2\"" "$E2E_DIR/out$1" 2>/dev/null || true; }
# Waits until agent K has given N EVENT events, at most S seconds.
AwaitEvents() {
    local k=$1 event=$2 n=$3 limit=$4 start=$SECONDS
    while (($(Events "$k" "$event") < n)); do
        ((SECONDS - start < limit)) || { group_log "agent $k: no $event event $n"; return 1; }
        sleep 0.02
    done
}

for ((k = 1; k <= count; k++)); do
    mkfifo "$E2E_DIR/in$k"
    "$G_TESTBED" run "$k" "$AGENT" --dir . <"$E2E_DIR/in$k" >"$E2E_DIR/out$k" 2>&1 &
    agentPids+=($!)
    exec {fd}>"$E2E_DIR/in$k"
    eval "agentIn$k=$fd"
    # Station 1 makes the group before the others come.
    ((k == 1)) && AwaitEvents 1 joined 1 30
done
for ((k = 1; k <= count; k++)); do AwaitEvents "$k" joined 1 60 || exit 1; done
echo "set rw=W,mode=S,size=4096,iterations=$iterations" >&"$agentIn1"
sleep 2
group_log "$count agents joined"

# Test files are made at the join: watched once, for the whole bench.
group_watch_files
rows=() good=0
for ((i = 1; i <= starts; i++)); do
    # A random moment 0-2.5 s after the last agent's aggregate (the first
    # start: after the join), while stations may still be in their pause.
    delay=$(awk -v r="$RANDOM" 'BEGIN {printf "%.2f", r / 32767 * 2.5}')
    sleep "$delay"
    from=$(wc -l <"$G_SERVER_LOG")
    logFrom=0
    [[ -e $E2E_SHARE/NET\$TEST.LOG ]] && logFrom=$(wc -l <"$E2E_SHARE/NET\$TEST.LOG")
    sent=$EPOCHREALTIME
    echo start >&"$agentIn1"
    # The first writes are long in the log once every aggregate has come.
    for ((k = 1; k <= count; k++)); do AwaitEvents "$k" aggregate "$i" 60 || exit 1; done
    second=$(group_run_second "$sent")
    spread=$(tail -n +"$((from + 1))" "$G_SERVER_LOG" | awk -v t="$sent" -v s="$second" '
        $1 >= s && $3 == "MODIFY" && $2 ~ /^VX\$TEST\./ && !($2 in seen) {seen[$2] = $1}
        END {n = 0; for (f in seen) {if (!n || seen[f] < lo) lo = seen[f]; if (!n || seen[f] > hi) hi = seen[f]; n++}
             printf "%.3f %.3f %d\n", lo - t, hi - lo, n}')
    read -r first skew writers <<<"$spread"
    # Where each station's run began by its own clock (one clock: the
    # hosts share this machine's), from the results log: the stations'
    # part of the spread, apart from the server's queue.
    startSpread=$(tail -n +"$((logFrom + 1))" "$E2E_SHARE/NET\$TEST.LOG" 2>/dev/null |
        grep -o '"wall_start_us":[0-9]*' | cut -d: -f2 |
        awk '{if (!n || $1 < lo) lo = $1; if (!n || $1 > hi) hi = $1; n++} END {if (n) printf "%.3f", (hi - lo) / 1e6; else print "-"}')
    rows+=("| $i | $delay | $first | $skew | $writers | $startSpread |")
    awk -v s="$skew" 'BEGIN {exit !(s <= 0.010)}' && ((writers == count)) && good=$((good + 1))
done

echo
echo "$count agents, $starts starts, write test of $iterations x 4096 bytes, test bed instance ${NETFS_INSTANCE:-0}"
echo "| start | sent s after the aggregate | start -> first write s | spread of first writes s | files written | spread of the start samples s |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "starts with a spread of at most 10 ms: $good of $starts"
