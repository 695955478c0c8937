#!/bin/bash
# The ends a session gives its programs: SIGTERM (logout), SIGINT (Ctrl+C), SIGHUP (a closed
# terminal) and an X server that goes away end the program as Exit does: the light history
# not yet written is written first, and the settings are left as they were.
. "$(dirname "$0")/lib.sh"
BUS="timeout 60 /usr/bin/python3 $(dirname "$0")/busclient.py"
STATE=$HOME/.local/state/tintora
printf '1429 1001 569 640\n' >"$WORK/light.txt"
export TINTORA_SIM_AMBIENT=$WORK/light.txt

name_owned() { $BUS get Mode >/dev/null 2>&1; }
light_read() { holds '"sensor": [1429, 1001, 569, 640]' $BUS get Displays; }
ended() { ! running; }
# run_until_read ENV...: a copy in auto mode, until its first reading of the light.
run_until_read()
{
    rm -rf "$STATE"
    save_mode 96
    # Job control: a background job of a script would start with SIGINT ignored.
    set -m
    env "$@" "$PROGRAM" >"$WORK/tintora.out" 2>&1 &
    TINTORA=$!
    set +m
    PIDS+=($TINTORA)
    wait_for "the bus name" 20 name_owned
    wait_for "the first reading of the light" 20 light_read
    history_written && fail "the history was written before the end"
    cp "$SETTINGS" "$WORK/settings.before"
}
# ends_as_exit ROW STATUS: the copy ended with STATUS, its history written, its settings not.
ends_as_exit()
{
    wait_for "$1: the program to end" 15 ended
    wait "$TINTORA"
    local rc=$?
    [ $rc -eq "$2" ] || fail "$1: the program ended with $rc"
    history_written || fail "$1: the light history was not written: $(ls -la "$STATE" 2>&1)"
    cmp -s "$SETTINGS" "$WORK/settings.before" || fail "$1: the settings were written"
}

for signal in TERM INT HUP; do
    run_until_read DISPLAY= QT_QPA_PLATFORM=offscreen
    kill -"$signal" "$TINTORA"
    ends_as_exit "SIG$signal" 0
done

# An X server of its own, which goes away under the program (a logout that takes it down
# first). The window system's library ends the process with 1; the history is written first.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$WORK/xdisplay" 2>"$WORK/xvfb.out" &
XVFB=$!
PIDS+=($XVFB)
display_given() { [ -s "$WORK/xdisplay" ] && [ -z "$(tail -c 1 "$WORK/xdisplay")" ]; }
wait_for "the second X server" 10 display_given
run_until_read DISPLAY=":$(head -1 "$WORK/xdisplay")"
kill "$XVFB"
ends_as_exit "X server gone" 1
echo "PASS"
