#!/bin/bash
# Without a tray the window stays shown; once a tray host comes up after the program the icon
# docks and the window goes into the tray; a second start brings the running copy's window back
# and ends at once; without an X server a per-user lock does the same job.
. "$(dirname "$0")/lib.sh"

start_window_manager
save_mode 2
start_program # no tray host yet
# Without a tray the window stays shown after the greeting, where the user can reach it.
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
wait_for "the start of the saved mode" 20 has_write
wait_for "the window without a tray" 15 main_window_shown

# The tray host comes late: the icon docks by itself, and the window goes into the tray.
start_tray_host
wait_for "the icon to dock in the late tray host" 10 tray_icon_viewable
main_window_hidden() { ! main_window_shown; }
wait_for "the window to go into the tray" 15 main_window_hidden
running || fail "the first copy ended"

# A second start brings the running copy's window back and ends with 0.
second_start
wait_for "the running copy's window after the second start" 15 main_window_shown
[ "$(xdotool search --name '^Varnell - Tintora$' | wc -l)" -eq 1 ] || fail "two main windows"

# No X server: the lock keeps a second copy from starting.
kill "$TINTORA"
wait "$TINTORA" 2>/dev/null
# A killed copy leaves its socket behind (the next copy replaces it): gone, so that the wait
# below is for the new copy's socket.
rm -f "$XDG_RUNTIME_DIR/tintora.socket"
DISPLAY= QT_QPA_PLATFORM=offscreen "$PROGRAM" >"$WORK/offscreen1.out" 2>&1 &
TINTORA=$!
PIDS+=($TINTORA)
# It takes requests from a second start once its window is made.
listening() { [ -S "$XDG_RUNTIME_DIR/tintora.socket" ]; }
wait_for "the offscreen copy to start" 15 listening
running || fail "the offscreen copy did not run"
# Qt's own options are taken like any Qt program's; this is a second start all the same.
DISPLAY= timeout 20 "$PROGRAM" -platform offscreen -style fusion -session x \
    >"$WORK/offscreen2.out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "the second offscreen start ended with $rc"
running || fail "the offscreen copy ended after the second start"
DISPLAY= "$PROGRAM" --bogus >"$WORK/bogus.out" 2>&1
rc=$?
[ $rc -eq 2 ] && holds "unknown argument '--bogus'" cat "$WORK/bogus.out" ||
    fail "--bogus ended with $rc: $(cat "$WORK/bogus.out")"
echo "PASS"
