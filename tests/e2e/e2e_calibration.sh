#!/bin/bash
# The calibration program's window ends a new start at once and a running copy within 20 s.
. "$(dirname "$0")/lib.sh"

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

start_program
wait_for "the main window" 15 main_window_exists
sleep 3
running || fail "the program ended without the calibration program"

start_calibration
begin=$SECONDS
ended() { ! running; }
wait_for "the program to end" 25 ended
wait $TINTORA
rc=$?
[ $rc -eq 0 ] || fail "the program ended with $rc"
echo "ended $((SECONDS - begin)) s after the calibration program came up"
echo "PASS"
