#!/bin/bash
# The program as a screen reader sees it: on the accessibility bus (AT-SPI), every shown control
# of every page has a role and a name, in English and in Japanese; the page keys and Escape work
# from the keyboard. Screenshots of the focus marks as Tab walks the first pages.
. "$(dirname "$0")/lib.sh"
A11Y="/usr/bin/python3 $(dirname "$0")/a11y.py"
LAUNCHER=/usr/libexec/at-spi-bus-launcher
[ -x "$LAUNCHER" ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { echo "at-spi2-core or python3-pyatspi missing"; exit 77; }

start_window_manager
# The accessibility bus of this session; the program and the walker find it on the session bus.
"$LAUNCHER" --launch-immediately >"$WORK/at-spi.out" 2>&1 &
PIDS+=($!)
a11y_bus_up() { holds unix: gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress; }
wait_for "the accessibility bus" 10 a11y_bus_up
export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# Without a tray the window stays shown after the greeting. The walk is made in English, then
# in Japanese, chosen in the language box from the keyboard.
save_mode 0
start_program
shown_window() { WINDOW=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1); [ -n "$WINDOW" ]; }
wait_for "the window" 15 shown_window
timeout 15 xdotool windowactivate --sync "$WINDOW" || fail "the window cannot be activated"
timeout 300 $A11Y "$WORK/bin/Language.ini" English 日本語 || fail "the accessible tree"
grep -q '^CurrentLanguage=日本語' "$SETTINGS" || fail "the language chosen from the keyboard was not saved"

# The focus marks, Tab after Tab from the page tabs on.
for step in 1 2 3; do
    xdotool key Tab
    sleep 0.3
    shot "a11y-focus-$step"
done

# Escape puts the window away as its close button does (no tray: onto the task bar).
iconic() { holds Iconic xprop -id "$WINDOW" WM_STATE; }
act_until "window minimised by Escape" iconic xdotool key --window "$WINDOW" Escape
running || fail "Escape ended the program"
echo "PASS"
