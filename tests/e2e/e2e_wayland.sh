#!/bin/bash
# The program as a native Wayland client under weston's headless back end, with a
# StatusNotifierItem tray on a private session bus and no X server: it starts into the tray,
# Activate shows its window, a second start ends at once and brings the window forward (the lock
# alone keeps it out, as no window titles can be looked up), and Exit ends it.
. "$(dirname "$0")/lib.sh"
command -v weston >/dev/null || { echo "weston not found"; exit 77; }

unset DISPLAY
export WAYLAND_DISPLAY=wl-tintora QT_QPA_PLATFORM=wayland
weston --backend=headless-backend.so --socket=$WAYLAND_DISPLAY --idle-time=0 --use-pixman \
    --debug --width=1024 --height=768 >"$WORK/weston.out" 2>&1 &
PIDS+=($!)
compositor_up() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; }
wait_for "weston" 15 compositor_up

# Whether the main window is on the screen, from weston's own scene graph.
main_window_shown() { holds "top-level window 'Varnell - Tintora'" timeout 10 weston-debug scene-graph; }
main_window_hidden() { ! main_window_shown; }

# A busy tray host: it answers the program's first question only after the program has stopped
# waiting for it, and announces nothing more; the program must ask again.
SNI_SLOW_SECONDS=2 start_sni_host
sni_host_ready() { [ -e "$SNI_STATE.ready" ]; }
wait_for "the tray host" 10 sni_host_ready
save_mode 97

start_program
wait_for "the icon in the tray host" 20 sni_item_registered
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
wait_for "the saved preset's matrix" 20 has_write
main_window_shown && fail "the main window is shown at start"
holds 'wayland' cat /proc/$TINTORA/maps || fail "the program is not using Qt's Wayland plugin"

# A left click on the icon shows the window.
$SNI activate "$SNI_STATE" || fail "Activate failed"
wait_for "the window after Activate" 15 main_window_shown
sleep 0.5
(cd "$SHOTS" && rm -f wayland-screenshot-*.png && timeout 10 weston-screenshooter >/dev/null 2>&1 &&
    mv wayland-screenshot-*.png wayland-window.png) || echo "no screenshot taken" >&2

# A second start: the lock keeps it out, and the window stays the only one.
second_start
[ "$(timeout 10 weston-debug scene-graph | grep -c "top-level window 'Varnell - Tintora'")" -eq 1 ] ||
    fail "two main windows"

exit_from_sni_menu
echo "PASS"
