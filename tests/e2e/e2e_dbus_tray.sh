#!/bin/bash
# The program on a desktop whose tray speaks StatusNotifierItem over D-Bus, started before the
# tray host is up: the window stays reachable without a tray, the host takes the icon when it
# comes, a left click shows the window, a second start brings it to the front, the menu read
# over D-Bus follows the mode, a preset chosen there reaches the monitor, and Exit ends.
. "$(dirname "$0")/lib.sh"

start_window_manager
save_mode 97 # manual, preset 6: 64 lux under D50

# No tray at all: after the greeting the window stays shown.
start_program
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
wait_for "the saved preset's matrix" 20 has_write
PRESET6=$(matrix_writes | head -1)
wait_for "the window without a tray" 15 main_window_shown
WINDOW=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1)

# Closing it minimises it onto the task bar instead of hiding it.
iconic() { holds Iconic xprop -id "$WINDOW" WM_STATE; }
act_until "window minimised without a tray" iconic close_window "$WINDOW"
running || fail "closing the window ended the program"

# The tray host comes late: it gets the icon, and the window goes into the tray.
start_sni_host
wait_for "the icon in the late tray host" 20 sni_item_registered
main_window_hidden() { ! main_window_shown && ! iconic; }
wait_for "the window to go into the tray" 15 main_window_hidden

# A left click (Activate) shows the window.
# On a loaded machine a click that comes while the icon is still being set up in the host can
# be lost, as it can for a user: it is sent again when no window has come after a while.
activate_icon() { $SNI activate "$SNI_STATE" || fail "Activate failed"; }
act_until "window after Activate" main_window_shown activate_icon
sleep 0.5
shot dbus-tray-window
act_until "window in the tray after Alt+F4" main_window_hidden close_window "$WINDOW"

# A second start shows the running copy's window and ends with 0.
second_start
wait_for "the window after a second start" 15 main_window_shown
[ "$(xdotool search --name '^Varnell - Tintora$' | wc -l)" -eq 1 ] || fail "two main windows"
act_until "hidden window" main_window_hidden close_window "$WINDOW"

# The menu as the host reads it, never asking it to refresh (no AboutToShow).
MANUAL="Manual-change Color"
[ "$(sni_mark "$MANUAL")" = 1 ] || fail "manual mode is not marked: $($SNI layout "$SNI_STATE")"
[ "$(sni_mark "$MANUAL/64Lux/D50")" = 1 ] || fail "64Lux/D50 is not marked"

# A preset chosen through the menu reaches the monitor, and the marks follow at once.
before=$(matrix_write_count)
$SNI click "$SNI_STATE" "$MANUAL/350Lux/D65" || fail "clicking 350Lux/D65 failed"
preset_written() { [ "$(matrix_write_count)" -gt "$before" ]; }
wait_for "the matrix of 350Lux/D65" 15 preset_written
[ "$(matrix_writes | tail -1)" != "$PRESET6" ] || fail "350Lux/D65 wrote the matrix of 64Lux/D50"
saved_193() { [ "$(saved_mode)" = 193 ]; }
wait_for "350Lux/D65 to be saved" 15 saved_193
marks_follow() { [ "$(sni_mark "$MANUAL/350Lux/D65")" = 1 ] && [ "$(sni_mark "$MANUAL/64Lux/D50")" = 0 ]; }
wait_for "the menu's marks to follow the preset" 15 marks_follow

before=$(matrix_write_count)
$SNI click "$SNI_STATE" "Disable" || fail "clicking Disable failed"
identity_written() { [ "$(matrix_write_count)" -gt "$before" ] && [ "$(matrix_writes | tail -1)" = "$IDENTITY" ]; }
wait_for "the identity matrix after Disable" 15 identity_written
mode_marks_follow() { [ "$(sni_mark Disable)" = 1 ] && [ "$(sni_mark "$MANUAL")" = 0 ]; }
wait_for "the menu's marks to follow Disable" 15 mode_marks_follow

exit_from_sni_menu
echo "PASS"
