#!/bin/bash
# The desktop's night light, against stand-ins of GNOME's colour daemon, KWin's night light
# (Plasma 6 and 5) and a notification server on a private session bus: the property and the
# status line follow the stand-ins; with the pause chosen, KWin's cookie is held in auto and
# manual mode and given back on Disable, at exit and when the program is killed, and GNOME's flag
# is set and set back; with it not chosen, one notification and not a byte more to the monitor or
# the settings file than without a night light.
. "$(dirname "$0")/lib.sh"

BUS="timeout 60 /usr/bin/python3 $(dirname "$0")/busclient.py"
DESKTOP_PY="/usr/bin/python3 $(dirname "$0")/desktop.py"
DESKTOP="timeout 60 $DESKTOP_PY"


# serve KIND [NAME=VALUE ...]: a stand-in, its calls logged to $WORK/KIND.log.
declare -A STANDIN
serve()
{
    local kind=$1
    shift
    rm -f "$WORK/$kind.log.ready"
    $DESKTOP_PY serve "$kind" "$WORK/$kind.log" "$@" >>"$WORK/$kind.out" 2>&1 &
    STANDIN[$kind]=$!
    PIDS+=($!)
    standin_ready() { [ -e "$WORK/$kind.log.ready" ]; }
    wait_for "the $kind stand-in" 10 standin_ready
}
unserve()
{
    $DESKTOP quit "$1" || fail "the $1 stand-in did not quit"
    wait "${STANDIN[$1]}"
}
# calls KIND MEMBER: how many calls of MEMBER the stand-in had.
calls()
{
    if [ -e "$WORK/$1.log" ]; then grep -c "^$2 " "$WORK/$1.log"; else echo 0; fi
    return 0
}
json_field() { python3 -c 'import json,sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
night_light() { $BUS get DesktopNightLight | python3 -c '
import json, sys
v = json.load(sys.stdin)["value"]
print("%s %s %s %s" % (v["desktop"] or "-", v["active"], v["temperature"], v["paused"]))'; }
night_light_is() { [ "$(night_light 2>/dev/null)" = "$1" ]; }
status_cmd() { timeout 60 "$PROGRAM" "$@" >"$WORK/cmd.out" 2>"$WORK/cmd.err"; }
status_says() { status_cmd --status && grep -qxF "$1" "$WORK/cmd.out"; }
name_owned() { $BUS get Mode >/dev/null 2>&1; }
ended() { ! running; }
quit_program()
{
    $BUS call Quit || fail "Quit failed"
    wait_for "the program to end" 15 ended
    wait $TINTORA
}
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
start_and_wait()
{
    rm -f "$LOG"
    start_program
    wait_for "the bus name" 20 name_owned
    wait_for "the first matrix" 20 has_write
}

serve notifications

# --- Without a night light: what a run sends to the monitor and keeps in the settings file.
save_mode 193 # manual, D65-350
start_and_wait
night_light_is "- False 0 False" || fail "no night light, yet: $(night_light)"
status_cmd --status || fail "--status ended with $?"
[ "$(wc -l <"$WORK/cmd.out")" -eq 1 ] || fail "--status without a night light: $(cat "$WORK/cmd.out")"
status_cmd --status --json || fail "--status --json ended with $?"
[ "$(json_field "$(cat "$WORK/cmd.out")" 'v["desktopNightLight"]')" = None ] ||
    fail "--status --json without a night light: $(cat "$WORK/cmd.out")"
quit_program
cp "$SETTINGS" "$WORK/settings.plain"
matrix_writes | sort -u >"$WORK/writes.plain"
[ "$(calls notifications Notify)" = 0 ] || fail "a notification without a night light"

# --- KWin (Plasma 6) warms the screen, no pause chosen: followed, told once, nothing else.
serve kde6 running=true currentTemperature=3700
save_mode 193
start_and_wait
wait_for "the night light in the property" 10 night_light_is "kde True 3700 False"
status_says "Desktop night light (KDE): warming the screen too (3700 K)" ||
    fail "--status printed: $(cat "$WORK/cmd.out")"
status_cmd --status --json
[ "$(json_field "$(cat "$WORK/cmd.out")" 'v["desktopNightLight"]')" = "{'active': True, 'desktop': 'kde', 'paused': False, 'temperature': 3700}" ] ||
    fail "--status --json printed: $(cat "$WORK/cmd.out")"
one_notice() { [ "$(calls notifications Notify)" = 1 ]; }
wait_for "the notification" 10 one_notice
notice=$(grep '^Notify ' "$WORK/notifications.log")
[[ $notice == *'"pause", "Pause Night Light while Tintora corrects the colours", "keep", "Keep both"'* ]] ||
    fail "the notification: $notice"
[[ $notice == *'(3700 K)'* ]] || fail "the notification does not say the temperature: $notice"
$DESKTOP set kde6 currentTemperature 4200
wait_for "the new temperature" 10 night_light_is "kde True 4200 False"
wait_for "the new temperature in --status" 10 status_says \
    "Desktop night light (KDE): warming the screen too (4200 K)"
# Off by day and on again, gone and back: followed, and never told a second time.
$DESKTOP set kde6 currentTemperature 6500
wait_for "the neutral temperature" 10 night_light_is "kde False 6500 False"
status_says "Desktop night light (KDE): not warming the screen (6500 K)" ||
    fail "--status printed: $(cat "$WORK/cmd.out")"
$DESKTOP set kde6 currentTemperature 3900
wait_for "the night light again" 10 night_light_is "kde True 3900 False"
unserve kde6
wait_for "KWin to be gone" 10 night_light_is "- False 0 False"
serve kde6 running=true currentTemperature=3700
wait_for "KWin back" 10 night_light_is "kde True 3700 False"
$DESKTOP action 1 keep
quit_program
[ "$(calls notifications Notify)" = 1 ] || fail "told $(calls notifications Notify) times"
[ "$(calls kde6 inhibit)$(calls kde6 uninhibit)" = 00 ] || fail "KWin was asked: $(cat "$WORK/kde6.log")"
cmp -s "$SETTINGS" "$WORK/settings.plain" ||
    fail "the settings file differs from a run without a night light: $(diff "$WORK/settings.plain" "$SETTINGS")"
matrix_writes | sort -u | cmp -s - "$WORK/writes.plain" ||
    fail "the monitor was sent other matrices than without a night light"

# --- The notification's pause: saved; KWin's cookie held in manual and auto mode, given back on
# Disable and at exit, before the program's bus name goes.
save_mode 193
start_and_wait
two_notices() { [ "$(calls notifications Notify)" = 2 ]; }
wait_for "the notification of this run" 10 two_notices
wait_for "the night light" 10 night_light_is "kde True 3700 False"
$DESKTOP action 2 pause
saved_pause() { [ "$(sed -n 's/^PauseDesktopNightLight=//p' "$SETTINGS" | tr -d '\r')" = "$1" ]; }
wait_for "the pause to be saved" 10 saved_pause 1
inhibits() { [ "$(calls kde6 inhibit)" = "$1" ]; }
uninhibits() { [ "$(calls kde6 uninhibit)" = "$1" ]; }
wait_for "the cookie" 10 inhibits 1
wait_for "the night light paused" 10 night_light_is "kde False 6500 True"
status_says "Desktop night light (KDE): paused (6500 K)" || fail "--status printed: $(cat "$WORK/cmd.out")"
$BUS call SetMode auto || fail "SetMode auto failed"
$BUS call SetMode manual || fail "SetMode manual failed"
$BUS call SetMode disable || fail "SetMode disable failed"
wait_for "the cookie given back on Disable" 10 uninhibits 1
inhibits 1 || fail "asked for $(calls kde6 inhibit) cookies in auto and manual mode"
wait_for "the night light back" 10 night_light_is "kde True 3700 False"
$BUS call SetMode auto || fail "SetMode auto failed"
wait_for "the cookie in auto mode" 10 inhibits 2
# Turned off over D-Bus and on again: as the check box, saved each time.
$BUS call SetPauseDesktopNightLight false || fail "SetPauseDesktopNightLight false failed"
wait_for "the cookie given back" 10 uninhibits 2
saved_pause 0 || fail "SetPauseDesktopNightLight false was not saved"
$BUS call SetPauseDesktopNightLight true || fail "SetPauseDesktopNightLight true failed"
wait_for "the cookie again" 10 inhibits 3
saved_pause 1 || fail "SetPauseDesktopNightLight true was not saved"
quit_program
last=$(grep -v '^Notify' "$WORK/kde6.log" | tail -2 | cut -d' ' -f1 | tr '\n' ' ')
[ "$last" = "uninhibit gone " ] || fail "at exit KWin saw: $(tail -3 "$WORK/kde6.log")"
[ "$(calls notifications Notify)" = 2 ] || fail "told again with the pause chosen"
unserve kde6

# --- Plasma 5's object: held from the start, and released by KWin when the program is killed.
serve kde5 running=true currentTemperature=3400
save_mode 193
printf 'PauseDesktopNightLight=1\n' >>"$SETTINGS"
start_and_wait
kde5_inhibits() { [ "$(calls kde5 inhibit)" = 1 ]; }
wait_for "the cookie from Plasma 5" 10 kde5_inhibits
kill -KILL "$TINTORA"
wait "$TINTORA" 2>/dev/null
kde5_gone() { [ "$(calls kde5 gone)" = 1 ]; }
wait_for "KWin to see the program go" 10 kde5_gone
[ "$(calls kde5 uninhibit)" = 0 ] || fail "a killed program gave its cookie back"
[ "$(calls notifications Notify)" = 2 ] || fail "told with the pause chosen"
unserve kde5

# --- GNOME: DisabledUntilTomorrow set when Night Light becomes active, set back on Disable and
# at exit; a resume by the user is not fought, and not undone at exit.
serve gnome NightLightActive=false Temperature=6500
save_mode 193
printf 'PauseDesktopNightLight=1\n' >>"$SETTINGS"
start_and_wait
wait_for "GNOME in the property" 10 night_light_is "gnome False 6500 False"
flag_sets() { [ "$(grep -c "^set .* \[\"DisabledUntilTomorrow\", $1\]" "$WORK/gnome.log")" = "$2" ]; }
touch "$WORK/gnome.log"
flag_sets true 0 || fail "DisabledUntilTomorrow set before Night Light was active"
$DESKTOP set gnome Temperature 3700
$DESKTOP set gnome NightLightActive true
wait_for "DisabledUntilTomorrow set" 10 flag_sets true 1
wait_for "GNOME paused" 10 night_light_is "gnome False 3700 True"
$BUS call SetMode disable || fail "SetMode disable failed"
wait_for "DisabledUntilTomorrow set back on Disable" 10 flag_sets false 1
wait_for "GNOME's night light back" 10 night_light_is "gnome True 3700 False"
$BUS call SetMode manual || fail "SetMode manual failed"
wait_for "DisabledUntilTomorrow set again" 10 flag_sets true 2
quit_program
flag_sets false 2 || fail "DisabledUntilTomorrow not set back at exit: $(cat "$WORK/gnome.log")"
$DESKTOP set gnome DisabledUntilTomorrow false
start_and_wait
wait_for "DisabledUntilTomorrow set at the start" 10 flag_sets true 3
# The user resumes Night Light from the desktop's menu.
$DESKTOP set gnome DisabledUntilTomorrow false
wait_for "the resume to be seen" 10 night_light_is "gnome True 3700 False"
quit_program
flag_sets true 3 && flag_sets false 2 || fail "the user's resume was fought: $(cat "$WORK/gnome.log")"
[ "$(calls notifications Notify)" = 2 ] || fail "told with the pause chosen"
echo "PASS"
