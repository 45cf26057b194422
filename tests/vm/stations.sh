# Stations on the VM bed that a test talks to while they run (sourced after
# lib.sh, with $kind set):
# - interactive stations: nptest on a terminal of the VM's own (script(1)),
#   shown in a tmux pane of a private server on this machine, which keeps
#   the screen for the test to read; keys go to the VM's terminal;
# - fed programs (nptest-agent, synctool): lines on standard input;
# and the process id of each in the VM, for signals.
# Each one's standard input is a FIFO in the VM's /tmp, which every station
# shares; the VM's `run` gives its commands no input of their own.
program=${NPTEST_PROGRAM:?NPTEST_PROGRAM names the nptest program}
tmuxSocket=nptest-vm-$$
vmFifos=/tmp/nptest-vm-$$
hostPids=()
tmuxStarted=0
# A test ended by a signal cleans up as well (its EXIT trap runs).
trap 'exit 1' TERM INT HUP

Fifo() { echo "$vmFifos-$1"; }

# What runs at the station: argv in directory DIR of its mount, standard
# input the FIFO $1, its pid in the VM beside it ($1.pid).
fedBody='f=$1 d=$2; shift 2; rm -f "$f"; mkfifo "$f" && cd "$d" && echo $$ >"$f.pid" && exec "$@" <>"$f"'

# StartFed NAME K DIR CMD...: output in $scratch/NAME.out and .err.
StartFed() {
  local name=$1 k=$2 dir=$3
  shift 3
  Background "$scratch/$name" env VM_KIND="$kind" "$testbed" run "$k" bash -c "$fedBody" fed "$(Fifo "$name")" \
    "$dir" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
  hostPids+=("$(cat "$scratch/$name.pid")")
}

# The exit status of fed NAME (waits for it).
FedStatus() {
  StatusOf "$scratch/$1"
}

# StartInteractive NAME K DIR: nptest at station K on an 80x25 terminal.
# The pane's shell records the station's exit status in $scratch/NAME.rc.
StartInteractive() {
  local name=$1 k=$2 dir=$3
  {
    printf 'export VM_KIND=%q\n' "$kind"
    printf '%q ' "$testbed" run "$k" bash -c "$fedBody" fed "$(Fifo "$name")" "$dir" \
      script -qfec "stty rows 25 cols 80; TERM=tmux-256color exec $program" /dev/null
    # The pane, and with the last one the server, ends by itself in time
    # should the test be killed before it cleans up.
    printf '\necho $? >%q\nexec sleep 900\n' "$scratch/$name.rc"
  } >"$scratch/$name.pane"
  tmux -L "$tmuxSocket" -f /dev/null new-session -d -s "$name" -x 80 -y 25 "bash $scratch/$name.pane" || return 1
  tmuxStarted=1
}

# Bytes for NAME's standard input, as printf %b reads them ('\033' is Esc);
# once it has started, if it has not yet (30 s at most).
Feed() {
  "$testbed" run 0 bash -c 'for ((i = 0; i < 300; i++)); do [[ -p "$1" && -e "$1.pid" ]] && break; sleep 0.1; done
    printf "%b" "$2" >"$1"' feed "$(Fifo "$1")" "$2"
}
Key() {
  case "$2" in
  Esc) Feed "$1" '\033' ;;
  F1) Feed "$1" '\033OP' ;;
  *) Feed "$1" "$2" ;;
  esac
}

# Sends signal SIG to NAME's process in the VM.
Signal() {
  "$testbed" run 0 sh -c 'kill -s "$2" "$(cat "$1.pid")"' signal "$(Fifo "$1")" "$2"
}

Screen() { tmux -L "$tmuxSocket" capture-pane -p -t "$1" 2>/dev/null; }
# Row R's characters from column C, L of them, blanks at either end dropped.
Field() {
  Screen "$1" | sed -n "$(($2 + 1))p" | cut -c "$(($3 + 1))-$(($3 + $4))" | sed 's/^ *//; s/ *$//'
}

# Until NAME's screen shows TEXT (a fixed string), at most S seconds.
AwaitScreen() {
  local end=$(($(date +%s) + $3))
  until Screen "$1" | grep -qF -- "$2"; do
    (($(date +%s) >= end)) && return 1
    sleep 0.2
  done
}

# Until fed NAME's output has a line holding TEXT, at most S seconds; at
# once when NAME has ended without it (its status is written after its
# last line).
AwaitOutput() {
  local end=$(($(date +%s) + $3))
  until grep -qF -- "$2" "$scratch/$1.out" 2>/dev/null; do
    [[ -s "$scratch/$1.rc" ]] && { grep -qF -- "$2" "$scratch/$1.out" 2>/dev/null; return; }
    (($(date +%s) >= end)) && return 1
    sleep 0.2
  done
}

# The exit status an interactive station's pane recorded, waiting S seconds.
InteractiveStatus() {
  local end=$(($(date +%s) + $2))
  until [[ -s "$scratch/$1.rc" ]]; do
    (($(date +%s) >= end)) && { echo none; return; }
    sleep 0.2
  done
  cat "$scratch/$1.rc"
}

# The agent event E (the Nth one, default the first) of fed NAME, as jq's
# FILTER sees it.
Event() {
  jq -s -r --arg e "$2" --argjson n "${4:-1}" "[.[] | select(.event == \$e)][\$n - 1] | $3" "$scratch/$1.out" 2>/dev/null
}

# Ends whatever of this test still runs: the panes' server on its own
# socket, the runs started here by their pids (each ends its command in the
# VM), and the FIFOs.
StationsCleanup() {
  if ((tmuxStarted)); then
    tmux -L "$tmuxSocket" kill-server 2>/dev/null
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$tmuxSocket"
  fi
  local pid
  for pid in "${hostPids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${hostPids[@]}"; do wait "$pid" 2>/dev/null; done
  "$testbed" run 0 sh -c 'rm -f "$1"-*' cleanup "$vmFifos" 2>/dev/null
}

# Until row R, columns C to C+L-1 of NAME's screen read TEXT, at most S s.
AwaitField() {
  local end=$(($(date +%s) + $6))
  until [[ "$(Field "$1" "$2" "$3" "$4")" == "$5" ]]; do
    (($(date +%s) >= end)) && return 1
    sleep 0.2
  done
}

# Host of the Kth station when COUNT stations share HOSTS hosts: 1, 2, ...,
# HOSTS, 1, 2, ...
HostOf() { echo $((($1 - 1) % $2 + 1)); }

# JudgeAggregate LABEL N AGENT...: every agent named ended its first test
# with the same aggregate, the sum of the speeds published in it, and
# counted N stations. The stations that are no agent (interactive ones)
# count with the speeds the agents read from their records; those are left
# in $otherSpeeds ("12.34 56.78 "), the sum in $aggregate.
JudgeAggregate() {
  local label=$1 n=$2
  shift 2
  local name sum=0 numbers=" " published pair speed got stations
  for name; do
    numbers+="$(Event "$name" joined .station) "
    published=$(Event "$name" final '.published // empty')
    [[ -n "$published" ]] || { Fail "$label: no final figure at $name"; continue; }
    sum=$((sum + published))
  done
  otherSpeeds=""
  for pair in $(Event "$1" aggregate '.speeds[] | "\(.station):\(.kb_per_sec)"'); do
    [[ "$numbers" == *" ${pair%%:*} "* ]] && continue
    speed=$(awk -v s="${pair#*:}" 'BEGIN { printf "%.2f", s }')
    otherSpeeds+="$speed "
    sum=$((sum + $(awk -v s="$speed" 'BEGIN { printf "%d", s * 100 + 0.5 }')))
  done
  aggregate=$(awk -v s="$sum" 'BEGIN { printf "%.2f", s / 100 }')
  for name; do
    read -r got stations <<<"$(Event "$name" aggregate '"\(.aggregate) \(.stations)"')"
    got=$(awk -v s="$got" 'BEGIN { printf "%.2f", s }')
    [[ "$got" == "$aggregate" ]] || Fail "$label: $name's aggregate is $got, the published speeds sum to $aggregate"
    [[ "$stations" == "$n" ]] || Fail "$label: $name counted $stations stations, not $n"
  done
}

# Each fed NAME ended with status 0.
AllEndedWell() {
  local label=$1 name rc
  shift
  for name; do
    FedStatus "$name"
    rc=$?
    ((rc == 0)) || Fail "$label: $name exited $rc: $(tail -n 3 "$scratch/$name.err")"
  done
}

# Whether $dir's sync file is gone, asked at the server: a host's NFS client
# may still show a name another host deleted a moment ago, from the
# attributes it keeps.
SyncFileGone() {
  "$testbed" run 0 test ! -e "$("$testbed" export "$kind")/$dir/NET\$TEST.SYN"
}
