#!/usr/bin/env bash
# A pane smaller than 80x25 shows a message instead of a clipped screen; the
# station keeps running (and taking keys), and its screen comes back whole
# when the pane is large enough again.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-resize

e2e_station s1 C.UTF-8
e2e_wait_field s1 3 58 "WRITE     "
pid=$(e2e_pid s1)

for size in "60 20" "79 25" "80 24"; do
    read -r width height <<<"$size"
    T resize-window -t "=s1:" -x "$width" -y "$height"
    e2e_wait_for s1 "at least 80 x 25"
    e2e_screen_lacks s1 "Vorlex" || e2e_fail "a clipped screen is shown at ${width}x${height}"
    e2e_alive "$pid" || e2e_fail "the station ended at ${width}x${height}"
    T resize-window -t "=s1:" -x 80 -y 25
    e2e_wait_for s1 "Vorlex"
    e2e_expect_screen s1 "$E2E_LIB_DIR/golden-screen.txt"
done

# A key typed while the pane is too small still reaches the editor.
T resize-window -t "=s1:" -x 70 -y 20
e2e_wait_for s1 "at least 80 x 25"
e2e_type s1 r
e2e_wait_sync readWrite R
T resize-window -t "=s1:" -x 100 -y 30
e2e_wait_field s1 3 58 "READ      "
e2e_screen_lacks s1 "at least 80 x 25" || e2e_fail "the message stays in a large pane"
[[ $(e2e_attr_field s1 3 58 10) == RRRRRRRRRR ]] || e2e_fail "selected value not reversed after the resize"

e2e_keys s1 Escape
e2e_expect_exit s1 0
e2e_expect_restored s1
