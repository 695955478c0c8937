#!/bin/bash
# A second start ends at once and leaves the first copy running; the tray icon docks once a tray
# host comes up after the program; without an X server a per-user lock does the same job.
. "$(dirname "$0")/lib.sh"

start_window_manager
save_mode 2
start_program # no tray host yet
wait_for "the main window" 15 main_window_exists
sleep 3 # past the greeting and the start
running || fail "the first copy ended"
main_window_shown && fail "the main window is shown at start"

begin=$(date +%s%N)
"$PROGRAM" >"$WORK/second.out" 2>&1
rc=$?
elapsed=$((($(date +%s%N) - begin) / 1000000))
[ $rc -eq 0 ] || fail "second start ended with $rc"
[ $elapsed -lt 2000 ] || fail "second start took ${elapsed} ms"
[ "$(xdotool search --name '^Varnell - Tintora$' | wc -l)" -eq 1 ] || fail "two main windows"
sleep 0.5
running || fail "the first copy ended after the second start"

start_tray_host
wait_for "the icon to dock in the late tray host" 10 tray_icon_viewable
running || fail "the first copy ended"

# No X server: the lock keeps a second copy from starting.
(
    unset DISPLAY
    export QT_QPA_PLATFORM=offscreen
    "$PROGRAM" >"$WORK/offscreen1.out" 2>&1 &
    first=$!
    sleep 1.5
    kill -0 $first 2>/dev/null || { echo "FAIL: offscreen copy did not run" >&2; exit 1; }
    timeout 5 "$PROGRAM" >"$WORK/offscreen2.out" 2>&1
    rc=$?
    kill -0 $first 2>/dev/null || { echo "FAIL: offscreen copy ended" >&2; exit 1; }
    kill $first
    wait $first 2>/dev/null
    [ $rc -eq 0 ] || { echo "FAIL: second offscreen start ended with $rc" >&2; exit 1; }
) || exit 1
echo "PASS"
