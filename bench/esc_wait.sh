#!/usr/bin/env bash
# Esc at a station waiting for the others, in tmux with raw key bytes: how
# often the station stays when Esc is typed in the second the last station
# finishes, and how long Esc takes to count a station out (key to the
# countdown's drop in the sync file). Prints the figures; 20 trials of each
# unless ESC_TRIALS says otherwise.
# Usage: bench/esc_wait.sh [build directory, default ./build]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
export NPTEST=$build/nptest
export ESC_TRIALS=${ESC_TRIALS:-20}
exec bash "$root/tests/e2e/stations_esc_wait.sh"
