#!/usr/bin/env bash
# A pane smaller than 80x25 shows a message instead of a clipped screen,
# wrapped to the pane's width; the station keeps running, drops every key
# typed there (blind), and its screen comes back whole when the pane is
# large enough again.
source "$(dirname "$0")/lib.sh"
e2e_begin terminal-resize

message() {
    printf 'nptest needs a terminal of at least 80x25 (this one is %sx%s): please enlarge it. Keys typed meanwhile are ignored.' "$1" "$2"
}

# The message as the pane shows it, its lines joined by blanks.
shown_message() { e2e_screen s1 | sed 's/[ ]*$//' | grep -v '^$' | paste -sd' '; }

shows_message() { [[ $(shown_message) == "$(message "$1" "$2")" ]]; }

e2e_station s1 C.UTF-8
e2e_wait_field s1 3 58 "WRITE     "
pid=$(e2e_pid s1)

for size in "60 20" "79 25" "80 24" "20 12" "33 8"; do
    read -r width height <<<"$size"
    T resize-window -t "=s1:" -x "$width" -y "$height"
    e2e_until "$E2E_TIMEOUT" "the whole message at ${width}x${height} (shown: $(shown_message))" \
        shows_message "$width" "$height"
    e2e_alive "$pid" || e2e_fail "the station ended at ${width}x${height}"
    T resize-window -t "=s1:" -x 80 -y 25
    e2e_wait_for s1 "Vorlex"
    e2e_expect_screen s1 "$E2E_LIB_DIR/golden-screen.txt"
done

# Keys typed while the pane is too small change nothing: not the choices,
# not the numbers, not the line; F1 starts no test, Esc leaves not, Alt-F10
# (as xterm and as rxvt-unicode send it) tells no one to quit.
record=$(e2e_sync_record)
T resize-window -t "=s1:" -x 70 -y 20
e2e_until "$E2E_TIMEOUT" "the message at 70x20" shows_message 70 20
e2e_type s1 rs
e2e_keys s1 Down Up
e2e_type s1 77
e2e_keys s1 Enter F1 Escape M-F10
e2e_keys s1 -H 1b 1b 5b 32 31 7e
# The message drawn anew for a new size, twice, shows that the station has
# been round its loop, where it reads the keys, since they were typed.
for size in "72 21" "70 20"; do
    read -r width height <<<"$size"
    T resize-window -t "=s1:" -x "$width" -y "$height"
    e2e_until "$E2E_TIMEOUT" "the message at ${width}x${height}" shows_message "$width" "$height"
done
[[ $(e2e_sync_record) == "$record" ]] || e2e_fail "keys typed blind changed the group: $record -> $(e2e_sync_record)"
e2e_alive "$pid" || e2e_fail "keys typed blind made the station leave"
T resize-window -t "=s1:" -x 100 -y 30
e2e_wait_for s1 "Vorlex"
e2e_screen_lacks s1 "at least 80x25" || e2e_fail "the message stays in a large pane"
[[ $(e2e_sync_record) == "$record" ]] || e2e_fail "keys typed blind changed the group: $record -> $(e2e_sync_record)"
e2e_wait_field s1 3 58 "WRITE     "
[[ $(e2e_attr_field s1 3 58 10) == RRRRRRRRRR ]] || e2e_fail "selection moved by keys typed blind"
[[ $(e2e_cursor s1) == 0\ * ]] || e2e_fail "cursor shown: a numeric line was entered blind"

# Keys typed once the screen shows again act.
e2e_type s1 r
e2e_wait_sync readWrite R
e2e_wait_field s1 3 58 "READ      "

e2e_keys s1 Escape
e2e_expect_exit s1 0
e2e_expect_restored s1
