# Harness for driving real stations in tmux. Source it from a test script:
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_begin my-test
#   e2e_station s1            # a station in its own 80x25 tmux session
#   e2e_wait_for s1 "Stations in test"
#   e2e_keys s1 F1
#
# Each test gets a private tmux server (its own socket name) and its own
# temporary directory; everything it started is stopped by process id when
# the script ends, on failure too. Screens are read with capture-pane; every
# wait polls for a condition with a timeout, and a screen is read only once
# two captures in a row agree (a capture right after send-keys may be stale).
#
# NPTEST names the program under test. E2E_TERM sets the panes' TERM (tmux's
# default, "screen", otherwise); E2E_TIMEOUT the seconds of any one wait;
# E2E_KEEP, when set, keeps the test directory of a run that passed.

set -u
export LC_ALL=C.UTF-8   # the harness counts characters, not bytes
unset TMUX TMUX_PANE

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TIMEOUT=${E2E_TIMEOUT:-30}      # seconds for any one wait
E2E_PROMPT="Select Options and press <F1> to start test, <ESC> to exit"
E2E_SYNC_NAME='NET$TEST.SYN'
E2E_STATIONS=()
E2E_HELPERS=()
E2E_SERVER_PID=
E2E_SOCKET_PATH=

e2e_log() { printf '[%s %s] %s\n' "$E2E_NAME" "$(date +%T.%N | cut -c1-12)" "$*" >&2; }

T() { tmux -L "$E2E_SOCKET" "$@"; }

# Starts the private tmux server and the test's directories.
e2e_begin() {
    E2E_NAME=$1
    [[ -x ${NPTEST:-} ]] || { echo "NPTEST must name the nptest executable" >&2; exit 1; }
    command -v tmux >/dev/null || { echo "tmux is not installed (scripts/deps --test installs it)" >&2; exit 1; }
    E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/nptest-e2e-$E2E_NAME.XXXXXX")
    E2E_SHARE=$E2E_DIR/share
    mkdir "$E2E_SHARE" "$E2E_DIR/pace"
    export NPTEST_PACE_DIR=$E2E_DIR/pace
    E2E_SOCKET="nptest-$E2E_NAME-$$-$RANDOM"
    trap e2e_end EXIT
    T -f /dev/null new-session -d -s harness -x 80 -y 25 "exec sleep 100000" \; set -g status off \
        || e2e_fail "tmux server did not start"
    # The panes' TERM is tmux's default ("screen") unless E2E_TERM names another.
    [[ -z ${E2E_TERM:-} ]] || T set -g default-terminal "$E2E_TERM"
    E2E_SERVER_PID=$(T display -p -t '=harness:' '#{pid}')
    [[ $E2E_SERVER_PID =~ ^[0-9]+$ ]] || e2e_fail "no tmux server pid"
    E2E_SOCKET_PATH=$(T display -p -t '=harness:' '#{socket_path}')
}

e2e_alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

# Kills each station ID... still running (by the pid it recorded) whose
# exit status is not in yet.
e2e_kill_stations() {
    local id pid
    for id in "$@"; do
        pid=$(cat "$E2E_DIR/$id.pid" 2>/dev/null) || continue
        if [[ ! -e $E2E_DIR/$id.rc ]] && e2e_alive "$pid"; then kill -KILL "$pid" 2>/dev/null; fi
    done
}

# Stops whatever the test started, by process id.
e2e_end() {
    local status=$?
    local pid
    if ((status != 0)) && [[ -n ${E2E_SOCKET:-} ]]; then e2e_dump_all; fi
    e2e_kill_stations "${E2E_STATIONS[@]}"
    for pid in "${E2E_HELPERS[@]}"; do
        e2e_alive "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    if [[ -n $E2E_SERVER_PID ]] && e2e_alive "$E2E_SERVER_PID"; then
        kill -TERM "$E2E_SERVER_PID" 2>/dev/null
        local waited=0
        while e2e_alive "$E2E_SERVER_PID" && ((waited < 50)); do sleep 0.1; waited=$((waited + 1)); done
        e2e_alive "$E2E_SERVER_PID" && kill -KILL "$E2E_SERVER_PID" 2>/dev/null
    fi
    [[ -S ${E2E_SOCKET_PATH:-} ]] && rm -f "$E2E_SOCKET_PATH"  # a killed server leaves it
    if ((status == 0)) && [[ -z ${E2E_KEEP:-} ]]; then
        rm -rf "$E2E_DIR"
    elif [[ -n ${E2E_DIR:-} ]]; then
        echo "test directory kept: $E2E_DIR" >&2
    fi
    exit "$status"
}

e2e_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

e2e_dump_all() {
    local id
    for id in "${E2E_STATIONS[@]}"; do
        echo "----- screen of $id ($(e2e_cursor "$id" 2>/dev/null)) -----" >&2
        T capture-pane -p -t "=$id:" >&2 2>/dev/null
    done
    if [[ -e $E2E_SHARE/$E2E_SYNC_NAME ]]; then
        echo "----- sync record: $(e2e_sync_record 2>/dev/null)" >&2
    fi
}

# e2e_station <id> [locale] [extra tmux new-session options...]
# Starts a station in the share directory, in a session of its own.
# "-e E2E_PANE_TERM=name" among the options gives that pane its own TERM.
e2e_station() {
    local id=$1 locale=${2:-C.UTF-8}
    shift $(($# < 2 ? $# : 2))
    T new-session -d -s "$id" -x 80 -y 25 -c "$E2E_SHARE" "$@" \
        "exec bash '$E2E_LIB_DIR/pane.sh' '$E2E_DIR/$id' '$NPTEST' '$locale'" || e2e_fail "cannot start $id"
    E2E_STATIONS+=("$id")
    e2e_until 10 "$id has a process id" test -s "$E2E_DIR/$id.pid"
}

e2e_pid() { cat "$E2E_DIR/$1.pid"; }

# Runs a program with the pacing library, where there is one.
e2e_paced() {
    if [[ -n ${NPTEST_PACING:-} ]]; then
        LD_PRELOAD=$NPTEST_PACING ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 exec "$@"
    fi
    exec "$@"
}

# Keeps a background helper's pid so that the end of the test stops it.
e2e_helper() { E2E_HELPERS+=("$1"); }

# e2e_until <seconds> <description> <command...>: polls until the command succeeds.
e2e_until() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < deadline)) || e2e_fail "timed out after ${limit}s waiting for: $what"
        sleep 0.1
    done
}

e2e_keys() {
    local id=$1
    shift
    T send-keys -t "=$id:" "$@"
}

# Literal text typed at a station.
e2e_type() { T send-keys -t "=$1:" -l "$2"; }

e2e_capture() { T capture-pane -p -N -t "=$1:"; }

# A screen that two captures in a row agree on.
e2e_screen() {
    local id=$1 previous current tries=0
    previous=$(e2e_capture "$id")
    while ((tries < 50)); do
        sleep 0.05
        current=$(e2e_capture "$id")
        [[ $current == "$previous" ]] && break
        previous=$current
        tries=$((tries + 1))
    done
    printf '%s\n' "$current"
}

# e2e_row <id> <row>: the text of one row (0-24), 80 columns.
e2e_row() { e2e_screen "$1" | sed -n "$(($2 + 1))p"; }

# e2e_field <id> <row> <column> <width>
e2e_field() {
    local line
    line=$(e2e_row "$1" "$2")
    while ((${#line} < 80)); do line+=" "; done  # cleared cells come without blanks
    printf '%s' "${line:$3:$4}"
}

e2e_screen_has() { e2e_capture "$1" | grep -qF -- "$2"; }

# e2e_wait_for <id> <text> [seconds]: the text appears somewhere on the screen.
e2e_wait_for() {
    e2e_until "${3:-$E2E_TIMEOUT}" "\"$2\" on $1" e2e_screen_has "$1" "$2"
}

e2e_screen_lacks() { ! e2e_screen "$1" | grep -qF -- "$2"; }

e2e_field_is() { [[ $(e2e_field "$1" "$2" "$3" "${#4}") == "$4" ]]; }

# e2e_wait_field <id> <row> <column> <text> [seconds]
e2e_wait_field() {
    e2e_until "${5:-$E2E_TIMEOUT}" "\"$4\" at ($2, $3) of $1" e2e_field_is "$1" "$2" "$3" "$4"
}

# The attributes of one row, a letter a cell: '.' normal (7), 'B' bright
# (15), 'R' reverse (112), '?' anything else. A terminal station shows them
# as bold and reverse; Wine's console as the PC's colours, bright white
# (97) and black on light grey (30 on 47), which read the same here.
e2e_attrs() {
    local id=$1 row=$2 line
    line=$(T capture-pane -p -e -N -t "=$id:" -S "$row" -E "$row" | tr -d '\016\017')  # no line-drawing shifts
    local bold=0 reverse=0 other=0 out="" i=0 n=${#line} c params rest p
    local white=0 black=0 grey=0  # foreground bright white, foreground black, background light grey
    local -a list
    while ((i < n)); do
        c=${line:i:1}
        if [[ $c == $'\e' ]]; then
            rest=${line:i+2}
            params=${rest%%m*}
            i=$((i + 2 + ${#params} + 1))
            IFS=';' read -ra list <<<"$params"
            ((${#list[@]} == 0)) && list=(0)
            for p in "${list[@]}"; do
                case $p in
                '' | 0) bold=0 reverse=0 other=0 white=0 black=0 grey=0 ;;
                1) bold=1 ;;
                22) bold=0 ;;
                7) reverse=1 ;;
                27) reverse=0 ;;
                97) white=1 black=0 ;;
                30) black=1 white=0 ;;
                37) white=0 black=0 ;;
                47) grey=1 ;;
                39) white=0 black=0 ;;
                49 | 40) grey=0 ;;
                *) other=1 ;;
                esac
            done
            continue
        fi
        local bright=$((bold || white)) inverse=$((reverse || (black && grey)))
        if ((other || (bright && inverse))); then
            out+='?'
        elif ((inverse)); then
            out+=R
        elif ((bright)); then
            out+=B
        else
            out+=.
        fi
        i=$((i + 1))
    done
    while ((${#out} < 80)); do out+=.; done
    printf '%s' "$out"
}

e2e_attr_field_is() { [[ $(e2e_attr_field "$1" "$2" "$3" "${#4}") == "$4" ]]; }

# e2e_attr_field <id> <row> <column> <width>
e2e_attr_field() {
    local attrs
    attrs=$(e2e_attrs "$1" "$2")
    printf '%s' "${attrs:$3:$4}"
}

# "<visible 0/1> <row> <column>" of the pane's cursor.
e2e_cursor() { T display -p -t "=$1:" '#{cursor_flag} #{cursor_y} #{cursor_x}'; }

e2e_cursor_is() { [[ $(e2e_cursor "$1") == "$2" ]]; }

e2e_wait_cursor() {
    e2e_until "${3:-$E2E_TIMEOUT}" "cursor \"$2\" on $1 (now $(e2e_cursor "$1"))" e2e_cursor_is "$1" "$2"
}

# Waits until the station is back in the editor after a test: the prompt
# replaced the waiting messages and ">> Please Wait <<".
e2e_wait_prompt() {
    e2e_until "${2:-$E2E_TIMEOUT}" "prompt on $1" e2e_field_is "$1" 18 15 "$E2E_PROMPT"
}

e2e_has_rc() { [[ -s $E2E_DIR/$1.rc ]]; }

# e2e_wait_exit <id> [seconds]: prints the station's exit status.
e2e_wait_exit() {
    e2e_until "${2:-$E2E_TIMEOUT}" "$1 to end" e2e_has_rc "$1"
    cat "$E2E_DIR/$1.rc"
}

# e2e_expect_exit <id> <status>
e2e_expect_exit() {
    local rc
    rc=$(e2e_wait_exit "$1") || exit 1
    [[ $rc == "$2" ]] || e2e_fail "$1 ended with status $rc, expected $2"
}

# After a station ended: its terminal as it found it (tty modes, main
# screen, cursor shown, keypad in normal mode).
e2e_expect_restored() {
    local id=$1 flags
    cmp -s "$E2E_DIR/$id.stty0" "$E2E_DIR/$id.stty1" ||
        e2e_fail "$id left the tty modes changed: $(cat "$E2E_DIR/$id.stty0") -> $(cat "$E2E_DIR/$id.stty1")"
    flags=$(T display -p -t "=$id:" '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag} #{mouse_any_flag}')
    [[ $flags == "0 1 0 0 0" ]] ||
        e2e_fail "$id left the terminal changed (alternate screen, cursor shown, cursor keys, keypad, mouse): $flags"
}

# --- the sync file -------------------------------------------------------

e2e_sync_path() { printf '%s' "$E2E_SHARE/$E2E_SYNC_NAME"; }

# Unsigned bytes of the sync file: e2e_bytes <offset> <count>
e2e_bytes() { od -An -v -tu1 -j "$1" -N "$2" "$(e2e_sync_path)" | tr -s ' \n' '  '; }

e2e_int16() {
    local v=$(($1 + 256 * $2))
    ((v >= 32768)) && v=$((v - 65536))
    printf '%d' "$v"
}

# The shared record as "station maxStation readWrite overlaySequential
# recordSize iterations startTest".
e2e_sync_record() {
    local -a b
    read -ra b <<<"$(e2e_bytes 0 12)"
    ((${#b[@]} == 12)) || { echo "short"; return 1; }
    printf '%s %s %b %b %s %s %s' "$(e2e_int16 "${b[0]}" "${b[1]}")" "$(e2e_int16 "${b[2]}" "${b[3]}")" \
        "\\0$(printf '%o' "${b[4]}")" "\\0$(printf '%o' "${b[5]}")" \
        "$(e2e_int16 "${b[6]}" "${b[7]}")" "$(e2e_int16 "${b[8]}" "${b[9]}")" "$(e2e_int16 "${b[10]}" "${b[11]}")"
}

# One field of the shared record by name.
e2e_sync() {
    local -a r
    read -ra r <<<"$(e2e_sync_record)"
    case $1 in
    station) echo "${r[0]}" ;;
    maxStation) echo "${r[1]}" ;;
    readWrite) echo "${r[2]}" ;;
    overlaySequential) echo "${r[3]}" ;;
    recordSize) echo "${r[4]}" ;;
    iterations) echo "${r[5]}" ;;
    startTest) echo "${r[6]}" ;;
    *) return 1 ;;
    esac
}

# Data record of station n as "inUse speed" (speed in hundredths of KB/s).
e2e_data_record() {
    local -a b
    read -ra b <<<"$(e2e_bytes $((12 + 5 * ($1 - 1))) 5)"
    ((${#b[@]} == 5)) || { echo "short"; return 1; }
    local speed=$((b[1] + 256 * b[2] + 65536 * b[3] + 16777216 * b[4]))
    ((speed >= 2147483648)) && speed=$((speed - 4294967296))
    echo "${b[0]} $speed"
}

e2e_sync_is() { [[ $(e2e_sync "$1") == "$2" ]]; }

e2e_wait_sync() {
    e2e_until "${3:-$E2E_TIMEOUT}" "sync record $1 = $2 (record: $(e2e_sync_record))" e2e_sync_is "$1" "$2"
}

e2e_test_file() { printf '%s/VX$TEST.%03d' "$E2E_SHARE" "$1"; }

# Moves the editor to the iterations line and enters a number there; the
# station ends on the read/write line again.
e2e_set_iterations() {
    local id=$1 value=$2
    e2e_keys "$id" Up
    e2e_wait_cursor "$id" "1 6 58"
    e2e_type "$id" "$value"
    e2e_wait_field "$id" 6 58 "$(printf '%-10s' "$value")"
    e2e_keys "$id" Enter
    e2e_until "$E2E_TIMEOUT" "read/write line selected on $id" e2e_attr_field_is "$id" 3 58 RRRRRRRRRR
    [[ $(e2e_cursor "$id") == 0\ * ]] || e2e_fail "cursor still shown on $id after leaving the numeric line"
}

# e2e_expect_screen <id> <golden file> [ascii|acs]: the whole screen,
# trailing blanks aside, as the file shows it; with "ascii", the box
# characters as the fallback without UTF-8 draws them, with "acs" as the
# terminal's line-drawing set (single lines, captured as their acsc letters).
e2e_expect_screen() {
    local id=$1 golden=$2 expected actual
    expected=$(sed 's/[ ]*$//' "$golden")
    if [[ ${3:-} == ascii ]]; then
        expected=$(printf '%s\n' "$expected" | sed 's/═/=/g; s/[│║]/|/g; s/─/-/g; s/[╔╗╚╝╟╢]/+/g')
    elif [[ ${3:-} == acs ]]; then
        expected=$(printf '%s\n' "$expected" | sed 's/[═─]/q/g; s/[│║]/x/g; s/╔/l/g; s/╗/k/g; s/╚/m/g; s/╝/j/g; s/╟/t/g; s/╢/u/g')
    fi
    actual=$(e2e_screen "$id" | sed 's/[ ]*$//')
    [[ $actual == "$expected" ]] && return 0
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2
    e2e_fail "screen of $id differs from $(basename "$golden")${3:+ ($3)}"
}

# --- slow test files -------------------------------------------------------
# A station's test file can be made slow before the station starts: its
# writes then go only as fast as the test lets them, like a file server
# under load, and while the test holds them a run never ends. The file stays
# a regular file; the stations carry the pacing library (NPTEST_PACING,
# tests/tools/pacing.cpp), which reads the pace from $E2E_DIR/pace.

e2e_pace_file() { printf '%s/VX$TEST.%03d' "$E2E_DIR/pace" "$1"; }

# e2e_slow_test_file <station>: its writes are held until e2e_pace or
# e2e_allow lets them go.
e2e_slow_test_file() {
    [[ -n ${NPTEST_PACING:-} && -e $NPTEST_PACING ]] || e2e_fail "NPTEST_PACING must name the pacing library"
    echo hold >"$(e2e_pace_file "$1")"
}

# e2e_pace <station> <bytes per pass> <pause per pass>: from now on its
# writes go at that pace (a pause of 0: at full speed).
e2e_pace() { echo "$2 $3" >"$(e2e_pace_file "$1").tmp" && mv "$(e2e_pace_file "$1").tmp" "$(e2e_pace_file "$1")"; }

# e2e_allow <station> <bytes>: that many bytes more, then held again.
e2e_allow() {
    echo "allow $2 $RANDOM$RANDOM" >"$(e2e_pace_file "$1").tmp" && mv "$(e2e_pace_file "$1").tmp" "$(e2e_pace_file "$1")"
}

# Three stations, the third's test file held:
# F1 at s1 starts a sequential write of 100 records, and s3's run stalls
# while s1 and s2 complete theirs and wait for it.
e2e_three_with_a_stalled_third() {
    e2e_slow_test_file 3
    e2e_stations 3
    e2e_sequential_write s1 100
    e2e_wait_field s3 6 58 "100       "
    e2e_keys s1 F1
    e2e_wait_field s3 16 35 "Test in Progress"
    local id
    for id in s1 s2; do
        e2e_wait_field "$id" 16 30 "Test completed successfully"
        e2e_wait_waiting "$id" "Waiting for 1 other to finish"
    done
}

# F1 at a station that is alone in its test: returns once the station is
# back at the prompt after ">> Please Wait <<".
e2e_run_alone() {
    e2e_keys "$1" F1
    e2e_wait_for "$1" ">> Please Wait <<"
    e2e_wait_prompt "$1"
}

# Starts stations s1..sN one after another, each waiting until it has
# joined and counts itself, so that station numbers follow the order.
e2e_stations() {
    local count=$1 n m
    for ((n = 1; n <= count; n++)); do
        e2e_station "s$n"
        e2e_wait_field "s$n" 3 58 "WRITE     "
        for ((m = 1; m <= n; m++)); do e2e_wait_field "s$m" 7 58 "$(printf '%-10s' "$n")"; done
    done
}

# Makes the shared parameters a sequential write test of <iterations>
# records of 4096 bytes, set at station <id>, which ends on the first line.
e2e_sequential_write() {
    local id=$1 iterations=$2
    e2e_keys "$id" Down
    e2e_until 10 "I/O mode line selected at $id" e2e_attr_field_is "$id" 4 58 RRRRRRRRRR
    e2e_type "$id" s
    e2e_wait_field "$id" 4 58 "SEQUENTIAL"
    e2e_keys "$id" Up
    e2e_until 10 "read/write line selected at $id" e2e_attr_field_is "$id" 3 58 RRRRRRRRRR
    e2e_set_iterations "$id" "$iterations"
}

# "Waiting for ..." as the station shows it on row 18.
e2e_waiting_is() { [[ $(e2e_field "$1" 18 29 31) == "$(printf '%-31s' "$2")" ]]; }

e2e_wait_waiting() {
    e2e_until "${3:-$E2E_TIMEOUT}" "\"$2\" at $1" e2e_waiting_is "$1" "$2"
}

# The aggregate and the average every listed station shows, against the
# data records of stations 1..<records> and a count of <stations>.
e2e_expect_figures() {
    local records=$1 stations=$2 n speed inUse id aggregate average
    shift 2
    local list=""
    for ((n = 1; n <= records; n++)); do
        read -r inUse speed <<<"$(e2e_data_record "$n")"
        ((inUse != 0)) && list+="$speed "
    done
    local expected_aggregate expected_average
    # Both fields are 9 columns wide: a group faster than about 1 GB/s (a fast
    # local disk) shows fewer decimals there.
    local fit='function fit(v, d, t) { for (d = 2; d > 0; d--) { t = sprintf("%." d "f", v); if (length(t) <= 9) return t } return sprintf("%.0f", v) }'
    expected_aggregate=$(awk -v list="$list" "$fit"' BEGIN { n = split(list, s, " "); t = 0; for (i = 1; i <= n; i++) t = s[i] / 100 + t; print fit(t) }')
    expected_average=$(awk -v list="$list" -v c="$stations" "$fit"' BEGIN { n = split(list, s, " "); t = 0; for (i = 1; i <= n; i++) t = s[i] / 100 + t; print fit(t / c) }')
    for id in "$@"; do
        aggregate=$(e2e_field "$id" 10 71 9)
        average=$(e2e_field "$id" 13 71 9)
        [[ ${aggregate%% *} == "$expected_aggregate" ]] ||
            e2e_fail "$id aggregate $aggregate, expected $expected_aggregate from speeds $list"
        [[ ${average%% *} == "$expected_average" ]] ||
            e2e_fail "$id average $average, expected $expected_average ($list over $stations)"
    done
}

# e2e_wait_each <text> <id>...: every station shows the text at least once;
# they are watched together, for texts that stand only a short while.
e2e_wait_each() {
    local text=$1 id
    shift
    local -A seen=()
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while ((${#seen[@]} < $#)); do
        for id in "$@"; do
            [[ -z ${seen[$id]:-} ]] && e2e_screen_has "$id" "$text" && seen[$id]=1
        done
        ((${#seen[@]} < $#)) || break
        ((SECONDS < deadline)) || e2e_fail "timed out waiting for \"$text\" at each of: $* (seen at: ${!seen[*]})"
        sleep 0.05
    done
}

# --- stations without a terminal -------------------------------------------
# NPTEST_AGENT names nptest-agent. An agent runs in the share directory with
# its standard input on a named pipe the script writes commands into, and
# its events in <id>.out (stderr in <id>.err, exit status in <id>.rc).

# e2e_agent <id> [options...]
e2e_agent() {
    local id=$1
    shift
    [[ -x ${NPTEST_AGENT:-} ]] || e2e_fail "NPTEST_AGENT must name the nptest-agent executable"
    mkfifo "$E2E_DIR/$id.in" || e2e_fail "mkfifo for $id"
    # Held open read-write, so neither side blocks at the open and the
    # agent's input ends only when the script closes it.
    local fd
    exec {fd}<>"$E2E_DIR/$id.in"
    eval "E2E_AGENT_FD_$id=$fd"
    (
        cd "$E2E_SHARE" || exit 1
        e2e_paced "$NPTEST_AGENT" "$@" <"$E2E_DIR/$id.in" >"$E2E_DIR/$id.out" 2>"$E2E_DIR/$id.err" &
        echo $! >"$E2E_DIR/$id.pid"
        wait $!
        echo $? >"$E2E_DIR/$id.rc.tmp" && mv "$E2E_DIR/$id.rc.tmp" "$E2E_DIR/$id.rc"
    ) &
    disown $!
    e2e_until 10 "$id has a process id" test -s "$E2E_DIR/$id.pid"
    e2e_helper "$(cat "$E2E_DIR/$id.pid")"
}

# e2e_agent_send <id> <command line>
e2e_agent_send() {
    local fdvar="E2E_AGENT_FD_$1"
    printf '%s\n' "$2" >&"${!fdvar}"
}

# e2e_agent_count <id> <jq condition>: how many events satisfy it.
e2e_agent_count() { jq -c "select($2)" "$E2E_DIR/$1.out" 2>/dev/null | wc -l; }

e2e_agent_has() { (($(e2e_agent_count "$1" "$2") >= ${3:-1})); }

# e2e_wait_event <id> <jq condition> [count]: waits until <count> events
# (default 1) satisfy the condition, then prints the last of them.
e2e_wait_event() {
    e2e_until "$E2E_TIMEOUT" "event $2 (${3:-1}) from $1" e2e_agent_has "$1" "$2" "${3:-1}"
    jq -c "select($2)" "$E2E_DIR/$1.out" | tail -n 1
}
