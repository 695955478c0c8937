#!/bin/bash
# scripts/run-sim.sh keeps the simulated program's settings and autostart entry in build/sim-config
# and leaves the user's own configuration folder alone. Runs in a throw-away home, offscreen.
set -uo pipefail
SOURCE=${1:?source folder}
BUILD=${2:?build folder}
# The script runs the program of build/ beside it; another build tree has nothing to check here.
[ "$(cd "$BUILD" && pwd)" = "$(cd "$SOURCE/build" 2>/dev/null && pwd)" ] || { echo "not build/"; exit 77; }

WORK=$(mktemp -d)
PID=
cleanup()
{
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  program: /' "$WORK/out" >&2; exit 1; }

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_STATE_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
ENTRY=$SOURCE/build/sim-config/autostart/varnell-tintora.desktop
SETTINGS=$SOURCE/build/sim-config/tintora/UserSettings.ini
touch "$WORK/before"

TINTORA_SIM_NO_BUILD=1 timeout 60 "$SOURCE/scripts/run-sim.sh" >"$WORK/out" 2>&1 &
PID=$!
# Written at start: the settings file always, the entry when its box is ticked (the default).
started() { [ "$SETTINGS" -nt "$WORK/before" ] && [ -S "$XDG_RUNTIME_DIR/tintora.socket" ]; }
end=$((SECONDS + 30))
until started; do
    kill -0 "$PID" 2>/dev/null || fail "run-sim.sh ended early"
    [ $SECONDS -ge $end ] && fail "timed out waiting for the program's start"
    sleep 0.1
done
kill "$PID"
wait "$PID" 2>/dev/null
PID=

[ ! -e "$HOME/.config" ] || fail "run-sim.sh wrote to \$HOME/.config: $(find "$HOME/.config")"
[ ! -e "$HOME/Public" ] || fail "run-sim.sh made \$HOME/Public"
if grep -qx 'AutoStartEnabled=1' "$SETTINGS"; then
    grep -q "^Exec=.*build/bin/tintora" "$ENTRY" || fail "no autostart entry in build/sim-config"
fi
echo "PASS"
