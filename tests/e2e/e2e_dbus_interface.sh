#!/bin/bash
# The program's own D-Bus interface on a private session bus, and the command-line commands that
# use it: every property and method, a bad argument, the commands with and without a running
# copy, and without a session bus; checked against what reached the simulated monitor (the DDC/CI
# log) and the settings file.
. "$(dirname "$0")/lib.sh"

BUS="timeout 60 /usr/bin/python3 $(dirname "$0")/busclient.py"
INVALID=com.varnell.Tintora1.Error.InvalidArgument

start_window_manager
# A light like illuminant A at 64 lux, read by the simulated sensor in auto mode.
printf '1429 1001 569 640\n' >"$WORK/light.txt"
export TINTORA_SIM_AMBIENT=$WORK/light.txt

# prop NAME: the property's value as JSON; prop_sig NAME: its D-Bus type.
prop() { $BUS get "$1" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["value"]))'; }
prop_sig() { $BUS get "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["signature"])'; }
# json_field JSON EXPRESSION: EXPRESSION evaluated on the parsed JSON as "v".
json_field() { python3 -c 'import json,sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
name_owned() { $BUS get Mode >/dev/null 2>&1; }
ended() { ! running; }
# The last matrix written, as nine 16-bit values (high byte first, as on the wire).
last_matrix_values()
{
    matrix_writes | tail -1 | python3 -c '
import sys
b = [int(x, 16) for x in sys.stdin.read().split()[5:]]
print(",".join(str(b[i] * 256 + b[i + 1]) for i in range(0, 18, 2)))'
}
saved_linked() { sed -n 's/^LinkDisplays=//p' "$SETTINGS" | tr -d '\r'; }
status_cmd() { timeout 60 "$PROGRAM" "$@" >"$WORK/cmd.out" 2>"$WORK/cmd.err"; }

# --- No running copy: --status and --quit say so and end with 1.
for command in --status --quit; do
    status_cmd $command
    rc=$?
    [ $rc -eq 1 ] || fail "$command without a running copy ended with $rc"
    grep -qx 'Tintora is not running' "$WORK/cmd.err" || fail "$command said: $(cat "$WORK/cmd.err")"
done

# --- --preset without a running copy: saved as the menu saves it, and the program starts with it.
save_mode 2
"$PROGRAM" --preset D50-64 >"$WORK/tintora.out" 2>&1 &
TINTORA=$!
PIDS+=($TINTORA)
wait_for "the bus name" 20 name_owned
[ "$(saved_mode)" = 97 ] || fail "--preset D50-64 saved $(saved_mode), not 97"
has_write() { [ "$(matrix_write_count)" -ge 1 ]; }
wait_for "the preset's matrix" 20 has_write
D50_64=$(matrix_writes | tail -1)
[ "$D50_64" != "$IDENTITY" ] || fail "--preset D50-64 wrote the identity"

# --- Introspection is complete, the properties have their types and values.
$BUS introspect >"$WORK/introspect.xml" || fail "introspection failed"
for member in '<property name="Mode" type="s" access="read"' \
    '<property name="Preset" type="s" access="read"' \
    '<property name="Linked" type="b" access="read"' \
    '<property name="Displays" type="aa{sv}" access="read"' \
    '<method name="SetMode">' '<arg name="mode" type="s" direction="in"/>' \
    '<method name="SetPreset">' '<method name="SetLinked">' '<arg name="linked" type="b" direction="in"/>' \
    '<method name="ShowWindow"/>' '<method name="Quit"/>'; do
    grep -qF "$member" "$WORK/introspect.xml" || fail "introspection lacks $member"
done
[ "$(prop_sig Mode)/$(prop_sig Preset)/$(prop_sig Linked)/$(prop_sig Displays)" = 's/s/b/aa{sv}' ] ||
    fail "property types: $(prop_sig Mode)/$(prop_sig Preset)/$(prop_sig Linked)/$(prop_sig Displays)"
[ "$(prop Mode)" = '"manual"' ] || fail "Mode is $(prop Mode)"
[ "$(prop Preset)" = '"D50-64"' ] || fail "Preset is $(prop Preset)"
[ "$(prop Linked)" = true ] || fail "Linked is $(prop Linked)"
displays=$(prop Displays)
[ "$(json_field "$displays" 'len(v)')" = 1 ] || fail "Displays: $displays"
[ "$(json_field "$displays" 'sorted(v[0].keys())')" = "['answering', 'cct', 'connector', 'index', 'lastWrite', 'lux', 'matrix', 'matrixWritten', 'name', 'sensor', 'serial', 'writesToday']" ] ||
    fail "Displays keys: $displays"
[ "$(json_field "$displays" '(v[0]["index"], v[0]["name"], v[0]["connector"], v[0]["answering"])')" = "(0, 'Varnell TLX27', '', True)" ] ||
    fail "Displays: $displays"
matrix_shown() { [ "$(json_field "$(prop Displays)" '",".join(map(str, v[0]["matrix"]))')" = "$(last_matrix_values)" ]; }
wait_for "Displays to show the matrix last written" 10 matrix_shown

# --- Every change is announced.
CHANGES=$WORK/changes.txt
/usr/bin/python3 "$(dirname "$0")/busclient.py" monitor "$CHANGES" &
PIDS+=($!)
monitor_ready() { [ -e "$CHANGES.ready" ]; }
wait_for "the signal monitor" 10 monitor_ready
announced() { grep -qF "$1" "$CHANGES" 2>/dev/null; }

# SetMode as the radio group: auto reads the sensor, saved with the preset kept.
$BUS call SetMode auto || fail "SetMode auto failed"
saved_96() { [ "$(saved_mode)" = 96 ]; }
wait_for "auto mode to be saved" 15 saved_96
wait_for "Mode to be announced" 10 announced '{"Mode": "auto"}'
[ "$(prop Mode)" = '"auto"' ] || fail "Mode is $(prop Mode) after SetMode auto"
[ "$(prop Preset)" = '"D50-64"' ] || fail "auto mode lost the preset: $(prop Preset)"
light_read() { [ "$(json_field "$(prop Displays)" 'v[0]["sensor"]')" = '[1429, 1001, 569, 640]' ]; }
wait_for "the sensor's counts in Displays" 20 light_read
displays=$(prop Displays)
[ "$(json_field "$displays" 'v[0]["lux"]')" = 64.0 ] || fail "lux: $displays"
[ "$(json_field "$displays" 'abs(v[0]["cct"] - 2856) <= 28.56')" = True ] || fail "cct: $displays"
wait_for "Displays to be announced" 15 announced '"Displays"'

# SetPreset with a name and with a code: manual mode with that preset, the same bytes as the
# start with it, saved.
before=$(matrix_write_count)
$BUS call SetPreset D65-350 || fail "SetPreset D65-350 failed"
saved_193() { [ "$(saved_mode)" = 193 ]; }
wait_for "D65-350 to be saved" 15 saved_193
d65_written() { [ "$(matrix_write_count)" -gt "$before" ] && [ "$(matrix_writes | tail -1)" != "$D50_64" ]; }
wait_for "the matrix of D65-350" 15 d65_written
# The write says why: the preset, chosen over D-Bus; and the day's count has grown.
last_write() { json_field "$(prop Displays)" '(v[0]["lastWrite"]["reason"], v[0]["lastWrite"]["detail"])'; }
preset_reason() { [ "$(last_write)" = "('preset', 'preset D65-350 chosen over D-Bus')" ]; }
wait_for "the preset's reason in Displays" 10 preset_reason
[ "$(json_field "$(prop Displays)" 'v[0]["writesToday"] >= 2')" = True ] ||
    fail "writesToday: $(prop Displays)"
wait_for "Mode to be announced" 10 announced '{"Mode": "manual"'
wait_for "Preset to be announced" 10 announced '"Preset": "D65-350"}'
$BUS call SetPreset 6 || fail "SetPreset 6 failed"
saved_97() { [ "$(saved_mode)" = 97 ]; }
wait_for "preset code 6 to be saved" 15 saved_97
back_to_d50() { [ "$(matrix_writes | tail -1)" = "$D50_64" ]; }
wait_for "the matrix of D50-64 again" 15 back_to_d50
[ "$(prop Preset)" = '"D50-64"' ] || fail "Preset is $(prop Preset) after SetPreset 6"

# SetLinked as the check box: saved, announced.
$BUS call SetLinked false || fail "SetLinked false failed"
unlinked_saved() { [ "$(saved_linked)" = 0 ]; }
wait_for "LinkDisplays=0 to be saved" 15 unlinked_saved
[ "$(prop Linked)" = false ] || fail "Linked is $(prop Linked) after SetLinked false"
wait_for "Linked to be announced" 10 announced '{"Linked": false}'
$BUS call SetLinked true || fail "SetLinked true failed"
linked_saved() { [ "$(saved_linked)" = 1 ]; }
wait_for "LinkDisplays=1 to be saved" 15 linked_saved

# Bad arguments: the error names the accepted values, nothing changes.
before=$(matrix_write_count)
for bad in "SetMode bogus" "SetMode Auto2" "SetPreset D65-351" "SetPreset 3" "SetPreset 13" "SetPreset ''"; do
    eval "set -- $bad"
    out=$($BUS call "$@")
    rc=$?
    [ $rc -eq 3 ] || fail "$bad was accepted"
    [ "${out%%$'\t'*}" = "$INVALID" ] || fail "$bad answered $out"
done
[[ $($BUS call SetMode bogus) == *"auto, manual, disable"* ]] || fail "the modes are not named"
[[ $($BUS call SetPreset 3) == *"D65-350"*"10, 11, 12"* ]] || fail "the presets are not named"
[ "$(saved_mode)" = 97 ] && [ "$(prop Preset)" = '"D50-64"' ] && [ "$(prop Mode)" = '"manual"' ] ||
    fail "a bad argument changed the mode: $(saved_mode) $(prop Mode) $(prop Preset)"

# Displays is announced at most once a second, however fast the readings change (a lower bound
# only: the program waits the whole second between two; delivery may bunch them by a little).
$BUS call SetMode auto || fail "SetMode auto failed"
start_count=$(grep -c '"Displays"' "$CHANGES")
# Stopped by a file, never by a signal: a background job of this script that is killed runs
# the script's clean-up.
(while [ ! -e "$WORK/lights.stop" ]; do
    level=$((${level:-100} % 900 + 100))
    printf '1429 1001 569 %d\n' "$level" >"$WORK/light.new" && mv "$WORK/light.new" "$WORK/light.txt"
    sleep 0.1
done) &
LIGHTS=$!
PIDS+=($LIGHTS) # only for a failure before the stop file
three_displays() { [ "$(grep -c '"Displays"' "$CHANGES")" -ge $((start_count + 3)) ]; }
wait_for "three more announcements of Displays" 30 three_displays
touch "$WORK/lights.stop"
wait $LIGHTS
grep '"Displays"' "$CHANGES" | awk 'NR > 1 && $1 - last < 0.5 { bad = 1 } { last = $1 } END { exit bad }' ||
    fail "Displays was announced faster than once a second: $(grep '"Displays"' "$CHANGES" | cut -c1-40)"

# --- The commands against the running copy.
status_cmd --mode disable || fail "--mode disable ended with $?"
saved_98() { [ "$(saved_mode)" = 98 ]; }
wait_for "--mode disable to be saved" 15 saved_98
identity_last() { [ "$(matrix_writes | tail -1)" = "$IDENTITY" ]; }
wait_for "the identity after --mode disable" 15 identity_last
status_cmd --preset d65-350 || fail "--preset d65-350 ended with $?"
wait_for "--preset d65-350 to be saved" 15 saved_193
status_cmd --status || fail "--status ended with $?"
line=$(cat "$WORK/cmd.out")
[[ $line == "Display 0: Varnell TLX27, serial "*", mode manual, preset D65-350, "*"answering, matrix written "* ]] ||
    fail "--status printed: $line"
[ "$(wc -l <"$WORK/cmd.out")" -eq 1 ] || fail "--status printed $(wc -l <"$WORK/cmd.out") lines"
status_cmd --status --json || fail "--status --json ended with $?"
json=$(cat "$WORK/cmd.out")
[ "$(json_field "$json" '(v["mode"], v["preset"], v["linked"], len(v["displays"]), v["displays"][0]["name"], len(v["displays"][0]["matrix"]))')" = "('manual', 'D65-350', True, 1, 'Varnell TLX27', 9)" ] ||
    fail "--status --json printed: $json"
# A bad argument: 2, the message and the usage, nothing sent.
status_cmd --mode sideways
rc=$?
[ $rc -eq 2 ] || fail "--mode sideways ended with $rc"
grep -q "unknown mode 'sideways'" "$WORK/cmd.err" && grep -q '^Usage: tintora' "$WORK/cmd.err" ||
    fail "--mode sideways said: $(cat "$WORK/cmd.err")"
for bad in "--preset" "--preset 4" "--status --quit" "--json" "--show --mode auto"; do
    status_cmd $bad
    rc=$?
    [ $rc -eq 2 ] || fail "'$bad' ended with $rc"
done
[ "$(saved_mode)" = 193 ] || fail "a bad command changed the saved mode to $(saved_mode)"

# ShowWindow and --show bring the window back: closed without a tray, it sits minimised.
wait_for "the window without a tray" 15 main_window_shown
WINDOW=$(xdotool search --onlyvisible --name '^Varnell - Tintora$' | head -1)
iconic() { holds Iconic xprop -id "$WINDOW" WM_STATE; }
normal() { holds Normal xprop -id "$WINDOW" WM_STATE; }
act_until "the window minimised" iconic close_window "$WINDOW"
$BUS call ShowWindow || fail "ShowWindow failed"
wait_for "the window after ShowWindow" 15 normal
act_until "the window minimised again" iconic close_window "$WINDOW"
status_cmd --show || fail "--show ended with $?"
wait_for "the window after --show" 15 normal

# Quit as Exit: the program ends with 0 and the saved mode stays as it was.
$BUS call Quit || fail "Quit failed"
wait_for "the program to end after Quit" 15 ended
wait $TINTORA
rc=$?
[ $rc -eq 0 ] || fail "Quit ended the program with $rc"
[ "$(saved_mode)" = 193 ] || fail "Quit saved $(saved_mode)"

# --- --mode without a running copy: the preset is kept, auto is saved, the program starts.
"$PROGRAM" --mode auto >"$WORK/tintora.out" 2>&1 &
TINTORA=$!
PIDS+=($TINTORA)
wait_for "the bus name" 20 name_owned
[ "$(saved_mode)" = 192 ] || fail "--mode auto saved $(saved_mode), not 192"
[ "$(prop Mode)" = '"auto"' ] && [ "$(prop Preset)" = '"D65-350"' ] || fail "started in $(prop Mode) $(prop Preset)"
# A second --mode goes to it and ends.
status_cmd --mode manual || fail "--mode manual ended with $?"
wait_for "--mode manual to be saved" 15 saved_193
running || fail "the running copy ended"
status_cmd --quit || fail "--quit ended with $?"
# The bus name goes with the program's last moments; the process is gone right after.
wait_for "the program to end after --quit" 10 ended
wait $TINTORA
[ $? -eq 0 ] || fail "--quit: the program ended with an error"

# --- No session bus: the program runs as before and says so once; the commands say so too.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-bus
before=$(matrix_write_count)
start_program
preset_again() { [ "$(matrix_write_count)" -gt "$before" ]; }
wait_for "the saved preset's matrix without a bus" 20 preset_again
[ "$(grep -c 'no D-Bus interface' "$WORK/tintora.out")" = 1 ] ||
    fail "not one line about the bus: $(cat "$WORK/tintora.out")"
status_cmd --status
rc=$?
[ $rc -eq 1 ] && grep -q 'no session bus' "$WORK/cmd.err" || fail "--status without a bus: $rc $(cat "$WORK/cmd.err")"
status_cmd --mode disable
rc=$?
[ $rc -eq 1 ] && grep -q 'no session bus' "$WORK/cmd.err" || fail "--mode without a bus: $rc $(cat "$WORK/cmd.err")"
running || fail "the program ended without a session bus"
echo "PASS"
