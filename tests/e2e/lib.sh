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
mkdir -p "$HOME/Public/Tintora" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
SETTINGS=$HOME/Public/Tintora/UserSettings.ini
export TINTORA_DDC_BACKEND=sim
unset QT_QPA_PLATFORM TINTORA_PROGRAM_DIR TINTORA_SIM_DISPLAYS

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

save_mode() { printf '[CurrentUserSettings]\nColorMode=%s\n' "$1" >"$SETTINGS"; }
saved_mode() { sed -n 's/^ColorMode=//p' "$SETTINGS" | tr -d '\r'; }

window_manager_up() { holds 'window id' xprop -root _NET_SUPPORTING_WM_CHECK; }
start_window_manager()
{
    openbox >/dev/null 2>&1 &
    PIDS+=($!)
    wait_for "the window manager" 10 window_manager_up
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

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$SHOTS/$1.png"; }
