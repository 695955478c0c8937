#!/bin/bash
# One copy per user whatever the environment of a start: a second start with DISPLAY=:N.0, with
# no DISPLAY, with XDG_RUNTIME_DIR set to another private folder or unset (/run/user/UID there,
# made after the first start, or not at all; $HOME and $XDG_STATE_HOME of its own) reaches the
# running copy, which shows its window; a user the password database does not know starts no
# copy at all; the running copy's socket survives a flood of connections and an endless line; a
# socket path too long is said on both sides. The lock lies in the password database's home
# folder, which the test command lays an empty folder over (tests/support/own-account-home.sh).
# The rows without XDG_RUNTIME_DIR need /run/user and the password database's home folder of
# their own: as root, the script runs in a private mount namespace and lays empty folders over
# them; as another user those rows are left out.
if [ "$(id -u)" = 0 ] && [ -z "${E2E_OWN_MOUNTS:-}" ]; then
    E2E_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
PY=/usr/bin/python3

start_window_manager
start_tray_host
save_mode 2

main_window_hidden() { ! main_window_shown; }
# The window goes into the tray (Alt+F4), so that a second start has something to show.
hide_window()
{
    local window
    window=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1)
    [ -n "$window" ] || return 0
    act_until "window in the tray after Alt+F4" main_window_hidden close_window "$window"
}
# start_copy ENV...: the first copy, in the environment given; waits until its window is in
# the tray and its socket ($SOCKET) listens.
start_copy()
{
    env "$@" "$PROGRAM" >"$WORK/tintora.out" 2>&1 &
    TINTORA=$!
    PIDS+=($TINTORA)
    listening() { [ -S "$SOCKET" ]; }
    wait_for "the copy's socket at $SOCKET" 20 listening
    wait_for "the icon to dock" 15 tray_icon_viewable
    main_window_shown && hide_window
    running || fail "the first copy ended"
}
# A killed copy leaves its socket behind (the next copy replaces it): gone, so that a wait for
# a socket is always for the new copy's.
stop_copy()
{
    kill "$TINTORA" 2>/dev/null
    wait "$TINTORA" 2>/dev/null
    rm -f "$SOCKET"
}
# reaches ROW ENV...: a second start in that environment ends with 0 at once, and the running
# copy shows its window.
reaches()
{
    local row=$1
    shift
    env "$@" timeout 20 "$PROGRAM" >"$WORK/second.out" 2>&1
    local rc=$?
    [ $rc -eq 0 ] || fail "$row: the second start ended with $rc: $(cat "$WORK/second.out")"
    wait_for "$row: the running copy's window" 15 main_window_shown
    running || fail "$row: the first copy ended"
    hide_window
}

SOCKET=$XDG_RUNTIME_DIR/tintora.socket
start_copy prlimit --nofile=256:256 # a bound on descriptors, for the flood below

reaches "DISPLAY=:N.0" DISPLAY="$DISPLAY.0"
reaches "no DISPLAY" -u DISPLAY
holds "already running" cat "$WORK/second.out" || fail "no DISPLAY: nothing said"
# Another private runtime folder (a second session, systemd-run, a tool that sets its own).
mkdir -m 700 "$WORK/other-runtime"
reaches "XDG_RUNTIME_DIR of another private folder" XDG_RUNTIME_DIR="$WORK/other-runtime"
reaches "XDG_RUNTIME_DIR of another folder, no DISPLAY" -u DISPLAY \
    XDG_RUNTIME_DIR="$WORK/other-runtime"

# 1,100 connections held open under a bound of 256 descriptors: the copy keeps its socket.
$PY - "$SOCKET" 1100 >"$WORK/flood.out" 2>&1 <<'PY' &
import resource, socket, sys, time
path, count = sys.argv[1], int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held, end = [], time.monotonic() + 120
while len(held) < count and time.monotonic() < end:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
        held.append(s)
    except (BlockingIOError, InterruptedError):  # the backlog is full for a moment
        s.close()
        time.sleep(0.002)
print(len(held), flush=True)
time.sleep(300)
PY
FLOOD=$!
PIDS+=($FLOOD)
flood_done() { [ -s "$WORK/flood.out" ]; }
wait_for "the flood of connections" 60 flood_done
[ "$(cat "$WORK/flood.out")" = 1100 ] || fail "the flood held $(cat "$WORK/flood.out") connections"
[ -S "$SOCKET" ] || fail "the socket is gone after the flood"
reaches "during a flood of connections"
kill $FLOOD 2>/dev/null

# 64 MiB without a line end: the copy closes the connection instead of taking it all in.
verdict=$($PY - "$SOCKET" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(120)
s.connect(sys.argv[1])
try:
    s.sendall(b"x" * (64 << 20))
    print("taken")
except (BrokenPipeError, ConnectionResetError):
    print("closed")
PY
)
[ "$verdict" = closed ] || fail "an endless line was $verdict"
reaches "after an endless line"
stop_copy

# A runtime folder whose socket path is longer than a local socket takes: said on both sides.
LONG=$WORK/$(printf 'r%.0s' {1..110})
mkdir -m 700 "$LONG"
SOCKET=$LONG/tintora.socket
env XDG_RUNTIME_DIR="$LONG" "$PROGRAM" >"$WORK/tintora.out" 2>&1 &
TINTORA=$!
PIDS+=($TINTORA)
ACCOUNT_STATE=$(getent passwd "$(id -u)" | cut -d: -f6)/.local/state/tintora
lock_taken() { [ -e "$ACCOUNT_STATE/tintora.lock" ] && holds "too long" cat "$WORK/tintora.out"; }
wait_for "the copy to say its socket cannot be made" 20 lock_taken
XDG_RUNTIME_DIR="$LONG" timeout 20 "$PROGRAM" >"$WORK/second.out" 2>&1
rc=$?
[ $rc -eq 1 ] && holds "cannot be reached" cat "$WORK/second.out" ||
    fail "a second start that cannot reach the copy ended with $rc: $(cat "$WORK/second.out")"
running || fail "the copy with the long path ended"
stop_copy

if [ "$(id -u)" != 0 ]; then
    echo "PASS (the rows without XDG_RUNTIME_DIR need root and were left out)"
    exit 0
fi

# From here on /run/user and the home folder of the password database are empty folders of our
# own, seen by this script and its children only.
ACCOUNT_HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
mkdir -p "$WORK/run-user" "$WORK/account-home" /run/user
mount --bind "$WORK/run-user" /run/user || fail "cannot lay a folder over /run/user"
mount --bind "$WORK/account-home" "$ACCOUNT_HOME" || fail "cannot lay a folder over $ACCOUNT_HOME"
RUN_USER=/run/user/$(id -u)

# The desktop's copy has XDG_RUNTIME_DIR=/run/user/UID; a start over SSH or su has none.
mkdir -m 700 "$RUN_USER"
SOCKET=$RUN_USER/tintora.socket
start_copy XDG_RUNTIME_DIR="$RUN_USER"
reaches "no XDG_RUNTIME_DIR beside /run/user/UID" -u XDG_RUNTIME_DIR
reaches "no XDG_RUNTIME_DIR and no DISPLAY" -u XDG_RUNTIME_DIR -u DISPLAY
stop_copy
rm -rf "$RUN_USER"

# No /run/user/UID either, under umask 002, with the state folder an older version made
# group-writable in the home folder: the copies meet in the password database's home folder,
# whatever $HOME and $XDG_STATE_HOME say, and the folder is mended.
STATE=$ACCOUNT_HOME/.local/state/tintora
mkdir -p "$STATE" "$HOME/.local/state/tintora"
chmod 775 "$STATE" "$HOME/.local/state/tintora"
SOCKET=$STATE/tintora.socket
umask 002
start_copy -u XDG_RUNTIME_DIR
[ "$(stat -c %a "$STATE")" = 700 ] || fail "the state folder is $(stat -c %a "$STATE"), not 700"
reaches "no XDG_RUNTIME_DIR, another HOME and XDG_STATE_HOME" -u XDG_RUNTIME_DIR \
    HOME="$WORK/other-home" XDG_STATE_HOME="$WORK/other-state"
# /run/user/UID appears after the first start (the session manager came later).
mkdir -m 700 "$RUN_USER"
reaches "/run/user/UID made after the first start" -u XDG_RUNTIME_DIR
stop_copy
rm -rf "$RUN_USER"

# A user the password database does not know (a container, a kiosk): no place for the lock, so
# no copy runs; each start says why and ends with 1.
chmod 755 "$WORK"
for try in 1 2; do
    timeout 20 setpriv --reuid=54321 --regid=54321 --clear-groups \
        env -u XDG_RUNTIME_DIR -u DISPLAY HOME=/nonexistent QT_QPA_PLATFORM=offscreen \
        "$PROGRAM" >"$WORK/unknown.out" 2>&1
    rc=$?
    [ $rc -eq 1 ] || fail "an unknown user's start $try ended with $rc: $(cat "$WORK/unknown.out")"
    holds "Unable to make the lock" cat "$WORK/unknown.out" &&
        holds "no home folder in the password database" cat "$WORK/unknown.out" ||
        fail "an unknown user's start said: $(cat "$WORK/unknown.out")"
done
echo "PASS"
