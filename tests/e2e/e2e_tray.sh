#!/bin/bash
# The program as a user meets it: the greeting, the saved preset on the monitor right after it,
# the window from the tray icon on both pages, the tray menu's mode and preset choices, Exit.
. "$(dirname "$0")/lib.sh"

# Keys typed before the menu holds the keyboard would go elsewhere; an open menu eats the next
# click, so a click waits until it has closed, and a little more.
# On a loaded machine a right click can be lost before the menu takes its grab: click again
# (on the icon as it is now) when no menu has come after a while.
open_menu()
{
    local try end
    for try in 1 2 3; do
        ICON=$(tray_icon)
        xdotool mousemove --window "$ICON" 5 5 click 3
        end=$((SECONDS + 10))
        until menu_shown || [ $SECONDS -ge $end ]; do sleep 0.1; done
        if menu_shown; then
            sleep 0.2
            return 0
        fi
    done
    fail "no tray menu after three right clicks"
}
menu_done()
{
    wait_for "the tray menu to close" 5 menu_closed
    sleep 0.3
}
# Opens the tray menu and types keys into it.
menu_keys()
{
    open_menu
    xdotool key --delay 120 "$@"
    menu_done
}

start_window_manager
start_tray_host
save_mode 97 # manual, preset 6: 64 lux under D50

start_program
greeting_shown() { holds IsViewable xwininfo -name TLXGreetingForm; }
wait_for "the greeting" 15 greeting_shown
sleep 0.5
shot greeting
greeting_gone() { ! greeting_shown; }
wait_for "the greeting to go" 10 greeting_gone

# The saved preset reaches the monitor as soon as the greeting has gone.
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
wait_for "the saved preset's matrix" 5 has_write
PRESET6=$(matrix_writes | head -1)
[ "$PRESET6" != "$IDENTITY" ] || fail "the saved preset wrote the identity matrix"
at=$(grep ' WRITE ' "$LOG" | head -1 | sed 's/^T+\([0-9]*\).*/\1/')
[ "$at" -ge 2500 ] || fail "the preset was written ${at} ms after start, under the greeting"

wait_for "the tray icon" 10 tray_icon_viewable
ICON=$(tray_icon)
main_window_shown && fail "the main window is shown at start"

# A single click does nothing, a double click shows the window.
xdotool mousemove --window "$ICON" 5 5 click 1
sleep 0.8
main_window_shown && fail "a single click showed the window"
act_until "window after the double click" main_window_shown double_click_icon
WINDOW=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1)
sleep 0.5
shot window-color-mode
xdotool mousemove --window "$WINDOW" 300 20 click 1 # the "System" tab
sleep 0.5
shot window-system
xdotool mousemove --window "$WINDOW" 100 20 click 1

# Alt+F4 puts the window away; the program goes on.
main_window_hidden() { ! main_window_shown; }
act_until "hidden window after Alt+F4" main_window_hidden close_window "$WINDOW"
running || fail "Alt+F4 ended the program"

# Minimised by the window manager: to the tray as well, and back in normal state, to stay.
act_until "window after the second double click" main_window_shown double_click_icon
WINDOW=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1)
xdotool windowminimize "$WINDOW"
# The window manager iconifies the window first (not viewable already), then the program puts
# it away: the wait is for the window withdrawn, which is what the check is about.
withdrawn()
{
    local state
    state=$(xprop -id "$WINDOW" WM_STATE 2>&1) || return 1
    [[ $state == *Withdrawn* || $state == *"not found"* ]] && ! main_window_shown
}
end=$((SECONDS + 30))
until withdrawn; do
    [ $SECONDS -ge $end ] && fail "the minimised window is iconified, not put away"
    sleep 0.1
done
sleep 0.3
act_until "window after minimising" main_window_shown double_click_icon
sleep 1
main_window_shown || fail "the restored window went away again"
holds HIDDEN xprop -id "$WINDOW" _NET_WM_STATE && fail "the restored window is still minimised"
act_until "hidden window" main_window_hidden close_window "$WINDOW"

# Disable from the menu: Auto, Manual, Disable.
before=$(matrix_write_count)
menu_keys Down Down Down Return
identity_written() { [ "$(matrix_write_count)" -gt "$before" ] && [ "$(matrix_writes | tail -1)" = "$IDENTITY" ]; }
wait_for "the identity matrix after Disable" 5 identity_written
[ $(($(saved_mode) & 15)) -eq 2 ] || fail "Disable saved mode $(saved_mode)"

# The open menu with its sub-menus, then 64Lux / D50.
open_menu
shot tray-menu-top
xdotool key --delay 150 Down Down Right Down Right
sleep 0.5
shot tray-menu
before=$(matrix_write_count)
xdotool key Down Return
menu_done
preset_written() { [ "$(matrix_write_count)" -gt "$before" ] && [ "$(matrix_writes | tail -1)" = "$PRESET6" ]; }
wait_for "the preset's matrix after 64Lux / D50" 5 preset_written
[ "$(saved_mode)" = 97 ] || fail "the preset saved mode $(saved_mode)"

# With manual mode marked, the sub-menus show where the preset is.
open_menu
xdotool key --delay 150 Down Down Right Down Right
sleep 0.5
shot tray-menu-marks
xdotool key Escape Escape Escape
menu_done

# Exit, the last item: the program ends with 0 and keeps the saved preset.
menu_keys Up Return
ended() { ! running; }
wait_for "the program to end after Exit" 10 ended
wait $TINTORA
rc=$?
[ $rc -eq 0 ] || fail "Exit ended the program with $rc"
[ "$(saved_mode)" = 97 ] || fail "Exit changed the saved mode to $(saved_mode)"
echo "PASS"
