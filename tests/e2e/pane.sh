#!/usr/bin/env bash
# Runs one station in a tmux pane and records what the harness checks:
#   <state>.pid    the station's process id
#   <state>.stty0  terminal modes before the station started
#   <state>.stty1  terminal modes after it ended
#   <state>.rc     its exit status (written last)
# The pane stays open afterwards so its screen can still be read.
# Usage: pane.sh <state prefix> <program> <locale>
state=$1
program=$2
locale=$3

unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
export LANG=$locale
[[ -z ${E2E_PANE_TERM:-} ]] || export TERM=$E2E_PANE_TERM

# The pacing library (tests/tools/pacing.cpp) for the station alone.
preload=
[[ -z ${NPTEST_PACING:-} ]] || preload="LD_PRELOAD=$NPTEST_PACING ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

stty -g >"$state.stty0"
bash -c 'echo $$ >"$0.pid.tmp" && mv "$0.pid.tmp" "$0.pid" && exec env $2 "$1"' "$state" "$program" "$preload"
rc=$?
stty -g >"$state.stty1"
echo "$rc" >"$state.rc.tmp" && mv "$state.rc.tmp" "$state.rc"
exec sleep 100000
