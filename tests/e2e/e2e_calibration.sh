#!/bin/bash
# The calibration program's window ends a new start at once and a running copy within 20 s; the
# running copy writes the light history it has not written yet first, as Exit does.
. "$(dirname "$0")/lib.sh"
BUS="timeout 60 /usr/bin/python3 $(dirname "$0")/busclient.py"
STATE=$HOME/.local/state/tintora
printf '1429 1001 569 640\n' >"$WORK/light.txt"
export TINTORA_SIM_AMBIENT=$WORK/light.txt
light_read() { holds '"sensor": [1429, 1001, 569, 640]' $BUS get Displays; }

calibration_shown() { xdotool search --onlyvisible --name '^Tonewright$' >/dev/null 2>&1; }
calibration_gone() { ! xdotool search --name '^Tonewright$' >/dev/null 2>&1; }
start_calibration()
{
    xmessage -title Tonewright "Calibrating" >/dev/null 2>&1 &
    CALIBRATION=$!
    PIDS+=($CALIBRATION)
    wait_for "the calibration window" 10 calibration_shown
}

start_window_manager
save_mode 2

start_calibration
# Ends by itself (the time-out is only a safety net against a start that goes on running).
timeout 20 "$PROGRAM" >"$WORK/blocked.out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "start beside the calibration program ended with $rc"
main_window_exists && fail "a main window was created"
[ -s "$WORK/blocked.out" ] && fail "the blocked start printed: $(cat "$WORK/blocked.out")"
kill $CALIBRATION
wait_for "the calibration window to go" 5 calibration_gone

# Auto mode, so that the light is read and kept in the history (written every ten minutes).
save_mode 96
rm -rf "$STATE"
start_program
wait_for "the main window" 15 main_window_exists
wait_for "the first reading of the light" 20 light_read
running || fail "the program ended without the calibration program"
history_written && fail "the history was written before the end"

start_calibration
begin=$SECONDS
ended() { ! running; }
wait_for "the program to end" 25 ended
wait $TINTORA
rc=$?
[ $rc -eq 0 ] || fail "the program ended with $rc"
echo "ended $((SECONDS - begin)) s after the calibration program came up"
history_written || fail "the light history was not written: $(ls -la "$STATE" 2>&1)"
echo "PASS"
