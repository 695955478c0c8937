# Shared set-up of the end-to-end scripts, sourced by each: a private copy of the program folder
# (its DDC/CI log and settings stay private), a throw-away home, and helpers to drive the X
# server that xvfb-run started for the script.
set -uo pipefail
# With pipefail, "producer | grep -q" fails whenever grep quits before the producer has written
# everything (the producer dies of SIGPIPE). Checks therefore take a command's whole output first:
# holds TEXT COMMAND...: COMMAND succeeds and its output contains TEXT.
holds()
{
    local text=$1 out
    shift
    out=$("$@" 2>/dev/null) || return 1
    [[ $out == *"$text"* ]]
}

BIN_SOURCE=${1:?program folder}
SHOTS=${2:?screenshot folder}
mkdir -p "$SHOTS"

WORK=$(mktemp -d)
cp -r "$BIN_SOURCE" "$WORK/bin"
PROGRAM=$WORK/bin/tintora
LOG=$WORK/bin/IIC_Log.txt
export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CONFIG_HOME/tintora" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
SETTINGS=$XDG_CONFIG_HOME/tintora/UserSettings.ini
export TINTORA_DDC_BACKEND=sim
# Every script gets a session bus of its own (started at the end of this file): never the
# caller's, and never one the bus library would start through dbus-launch for the X server.
unset QT_QPA_PLATFORM TINTORA_PROGRAM_DIR TINTORA_SIM_DISPLAYS DBUS_SESSION_BUS_ADDRESS
unset WAYLAND_DISPLAY XDG_STATE_HOME

PIDS=()
cleanup()
{
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*" >&2
    [ -s "$WORK/tintora.out" ] && sed 's/^/  program: /' "$WORK/tintora.out" >&2
    exit 1
}

# wait_for DESCRIPTION SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
# SECONDS is what the step takes on a quiet machine; the wait is only a safety net, so it gives
# the step six times as long before calling it failed: a busy machine must not fail a test.
wait_for()
{
    local what=$1 limit=$(($2 * 6))
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -ge $end ] && fail "timed out after ${limit}s waiting for $what"
        sleep 0.1
    done
}

# Does something to the desktop until a state holds: on a loaded machine a key sent while the
# window manager is still activating a window, or a click before the icon takes it, can be lost.
# Tries three times, each waiting long enough for a slow machine, and never repeats an action
# whose state has come.
act_until()
{
    local what=$1 check=$2 try end
    shift 2
    for try in 1 2 3; do
        "$@" || true
        end=$((SECONDS + 20))
        until "$check" || [ $SECONDS -ge $end ]; do sleep 0.1; done
        "$check" && return 0
    done
    fail "no $what after three tries"
}
# Alt+F4 to a window, as a user closes it.
close_window() { timeout 15 xdotool windowactivate --sync "$1" key alt+F4; }
# A double click on the tray icon as it is now.
double_click_icon() { xdotool mousemove --window "$(tray_icon)" 5 5 click --repeat 2 --delay 80 1; }

save_mode() { printf '[CurrentUserSettings]\nColorMode=%s\n' "$1" >"$SETTINGS"; }
saved_mode() { sed -n 's/^ColorMode=//p' "$SETTINGS" | tr -d '\r'; }
# Whether the light history of the run was written: a day file in the state folder holding a
# series (more than its header and checksum).
history_written()
{
    local file
    for file in "$HOME"/.local/state/tintora/light-*.bin; do
        [ -f "$file" ] && [ "$(stat -c %s "$file")" -gt 18 ] && return 0
    done
    return 1
}

window_manager_up() { holds 'window id' xprop -root _NET_SUPPORTING_WM_CHECK; }
# openbox gives up at once when it cannot reach the X server or take over the screen; it is then
# started again (three tries, each given long enough for a slow machine), and what it said is
# shown when it never comes up.
start_window_manager()
{
    local try pid end
    for try in 1 2 3; do
        openbox >"$WORK/openbox.$try.log" 2>&1 &
        pid=$!
        PIDS+=("$pid")
        end=$((SECONDS + 20))
        until window_manager_up || ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $end ]; do
            sleep 0.1
        done
        window_manager_up && return 0
        echo "the window manager did not come up (try $try):" >&2
        sed 's/^/  openbox: /' "$WORK/openbox.$try.log" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    xdpyinfo >/dev/null 2>&1 || echo "  the X server $DISPLAY does not answer" >&2
    fail "no window manager after three tries"
}

tray_panel_up() { holds '"panel": ("panel" "trayer")' xwininfo -root -tree; }
start_tray_host()
{
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false >/dev/null 2>&1 &
    PIDS+=($!)
    wait_for "the tray host" 10 tray_panel_up
}

# The program's icon window inside trayer's panel, when docked.
tray_icon()
{
    local tree
    tree=$(xwininfo -root -tree 2>/dev/null) || return 0
    awk '/"panel": \("panel" "trayer"\)/ { inside = 1; next }
         inside && /\("tintora" "Tintora"\)/ { print $1; exit }' <<<"$tree"
}
tray_icon_viewable()
{
    local icon
    icon=$(tray_icon)
    [ -n "$icon" ] && holds 'IsViewable' xwininfo -id "$icon"
}

start_program()
{
    "$PROGRAM" >"$WORK/tintora.out" 2>&1 &
    TINTORA=$!
    PIDS+=($TINTORA)
}

# An open pop-up menu of the program: a shown top-level window of its own outside the window
# manager's frames (the tray icon sits inside trayer's panel, the main window inside a frame).
menu_shown()
{
    local tree window
    tree=$(xwininfo -root -tree 2>/dev/null) || return 1
    for window in $(awk '/^     0x[0-9a-f]+ .*\("tintora" "Tintora"\)/ { print $1 }' <<<"$tree"); do
        holds IsViewable xwininfo -id "$window" && return 0
    done
    return 1
}
menu_closed() { ! menu_shown; }

main_window_exists() { xdotool search --name '^Varnell - Tintora$' >/dev/null 2>&1; }
main_window_shown() { xdotool search --onlyvisible --name '^Varnell - Tintora$' >/dev/null 2>&1; }
running() { kill -0 "$TINTORA" 2>/dev/null; }

# The payloads of the matrix writes in the DDC/CI log, one a line.
matrix_writes() { grep -s ' WRITE .* : 03 FE 08 00 05 ' "$LOG" | sed 's/.* : //'; }
matrix_write_count() { matrix_writes | wc -l; }
IDENTITY="03 FE 08 00 05 04 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 04 00"

# A private session bus, without service activation; the programs started later use it. Its
# address is what the bus prints once it listens, a whole line.
start_session_bus()
{
    cat >"$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$WORK/bus.conf" --nofork --print-address=1 >"$WORK/bus.address" \
        2>"$WORK/bus.err" &
    PIDS+=($!)
    bus_up() { [ -s "$WORK/bus.address" ] && [ -z "$(tail -c 1 "$WORK/bus.address")" ]; }
    wait_for "the session bus" 10 bus_up
    export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus.address")
    [[ $DBUS_SESSION_BUS_ADDRESS == unix:* ]] ||
        fail "the session bus gave no address: $(cat "$WORK/bus.address" "$WORK/bus.err")"
}

# A StatusNotifierItem host of our own (sni.py); SNI_STATE names the item once it registers.
SNI_PY="/usr/bin/python3 $(dirname "${BASH_SOURCE[0]}")/sni.py"
# A call on the item; the time-out is only a safety net against a bus that does not answer.
SNI="timeout 20 $SNI_PY"
SNI_STATE=$WORK/sni-item
start_sni_host()
{
    $SNI_PY host "$SNI_STATE" >"$WORK/sni.out" 2>&1 &
    PIDS+=($!)
}
sni_item_registered() { [ -s "$SNI_STATE" ]; }
# sni_mark LABEL-PATH: the item's toggle-state as GetLayout reads it (1 marked, 0 not).
sni_mark() { $SNI layout "$SNI_STATE" 2>/dev/null | awk -F'\t' -v n="$1" '$1 == n { print $2 }'; }

# A second start while the program runs ends with 0 and leaves the first copy running (the
# time-out is only a safety net against a start that hangs).
second_start()
{
    timeout 20 "$PROGRAM" >"$WORK/second.out" 2>&1
    local rc=$?
    [ $rc -eq 0 ] || fail "the second start ended with $rc"
    running || fail "the first copy ended after the second start"
}

# Exit chosen in the tray menu read over D-Bus ends the program with 0.
exit_from_sni_menu()
{
    $SNI click "$SNI_STATE" "Exit" || fail "clicking Exit failed"
    ended() { ! running; }
    wait_for "the program to end after Exit" 10 ended
    wait $TINTORA
    local rc=$?
    [ $rc -eq 0 ] || fail "Exit ended the program with $rc"
}

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$SHOTS/$1.png"; }

# Without a StatusNotifierWatcher on it, Qt uses the XEmbed tray; scripts that test the D-Bus
# tray start a host of their own on this bus.
start_session_bus
