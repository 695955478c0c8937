#!/usr/bin/env bash
# Installs the build into a temporary root, checks what lands where, and starts the installed
# programs headless against the simulated monitor from an unrelated current directory; then
# builds the Debian package, has lintian check it, and does the same with the program unpacked
# from it.
# Usage: check-install.sh BUILD_DIR PRIVATE_LIBDIR LIBEXECDIR CMAKE CPACK
# (the two folders relative to the prefix, as the build installs them)
set -euo pipefail

build=$1
libdir=$2
libexecdir=$3
cmake=$4
cpack=$5

work=$(mktemp -d)
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A clean environment for the installed program: its own home, the simulator, no screen, and
# nothing that points it back at the build. The program replaces the calling shell, so call
# this only in a subshell: $( ) or &.
run_installed() {
    local home=$1
    shift
    mkdir -p "$home/runtime" "$work/elsewhere"
    chmod 700 "$home/runtime"
    cd "$work/elsewhere" &&
        exec env -u TINTORA_PROGRAM_DIR -u TINTORA_SOURCE_DIR -u LD_LIBRARY_PATH -u DISPLAY \
            -u DBUS_SESSION_BUS_ADDRESS \
            HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
            XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" \
            XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen TINTORA_DDC_BACKEND=sim \
            "$@"
}

# Every file a user and a packager expect, relative to the prefix.
check_tree() {
    local root=$1
    local expected=(
        "bin/tintora"
        "bin/tintora-ddc"
        "$libdir/libddchelper.so"
        "$libexecdir/Updater"
        "share/tintora/Language.ini"
        "share/tintora/Help/Tintora_UG-en.pdf"
        "share/man/man1/tintora.1.gz"
        "share/man/man1/tintora-ddc.1.gz"
        "share/doc/tintora/copyright"
        "share/doc/tintora/changelog.gz"
        "share/applications/com.varnell.Tintora.desktop"
        "share/metainfo/com.varnell.Tintora.metainfo.xml"
        "share/icons/hicolor/48x48/apps/tintora.png"
        "share/icons/hicolor/scalable/apps/tintora.svg"
        "lib/modules-load.d/tintora-i2c-dev.conf"
        "lib/udev/rules.d/60-tintora-i2c.rules"
    )
    for file in "${expected[@]}"; do
        [ -f "$root/$file" ] || fail "$root/$file is missing"
    done
    for program in bin/tintora bin/tintora-ddc "$libexecdir/Updater"; do
        [ -x "$root/$program" ] || fail "$root/$program is not executable"
    done
    local helps
    helps=$(find "$root/share/tintora/Help" -name '*.pdf' 2>/dev/null | wc -l)
    [ "$helps" -ge 4 ] || fail "only $helps help documents under $root/share/tintora/Help"
    # The program folder must not hold data, or the program would not look in share/tintora.
    [ ! -e "$root/bin/Language.ini" ] || fail "Language.ini was installed beside the program"
    if [ -n "$(find "$root" -name 'tst_*' -o -name '*.a')" ]; then
        fail "test programs or static libraries were installed"
    fi
    # The helper library is private: only in its own folder, out of the shared library path.
    local libraries
    libraries=$(cd "$root" && find . -name 'libddchelper*' | sort | tr '\n' ' ')
    [ "$libraries" = "./$libdir/libddchelper.so " ] ||
        fail "libddchelper was installed as: $libraries"

    # The executables find the helper library in the installed tree, never in the build.
    for program in bin/tintora bin/tintora-ddc; do
        local rpaths
        rpaths=$(readelf -d "$root/$program" | grep -E 'R(UN)?PATH' || true)
        if [[ $rpaths == *"$build"* ]]; then
            fail "$program keeps a run path into the build folder"
        fi
        local resolved
        resolved=$(env -u LD_LIBRARY_PATH ldd "$root/$program" | awk '/libddchelper/ {print $3}')
        [ "$resolved" = "$(readlink -f "$root/$libdir/libddchelper.so")" ] ||
            [ "$(readlink -f "$resolved")" = "$(readlink -f "$root/$libdir/libddchelper.so")" ] ||
            fail "$program resolves libddchelper.so to '$resolved'"
    done

    local entry=$root/share/applications/com.varnell.Tintora.desktop
    grep -q '^Exec=tintora$' "$entry" || fail "the desktop entry does not start tintora"
    # The entry carries the bus name; its two actions are commands to the running copy.
    grep -q '^Actions=follow-light;disable;$' "$entry" || fail "the desktop entry has no actions"
    grep -A5 '^\[Desktop Action follow-light\]' "$entry" | grep -qx 'Exec=tintora --mode auto' ||
        fail "the action \"Follow the room light\" does not run tintora --mode auto"
    grep -A5 '^\[Desktop Action disable\]' "$entry" | grep -qx 'Exec=tintora --mode disable' ||
        fail "the action \"Disable colour correction\" does not run tintora --mode disable"
    grep -q '<id>com.varnell.Tintora</id>' "$root/share/metainfo/com.varnell.Tintora.metainfo.xml" ||
        fail "the AppStream component is not com.varnell.Tintora"
    [ ! -e "$root/share/applications/tintora.desktop" ] || fail "the old desktop entry was installed"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$root/share/applications/com.varnell.Tintora.desktop" ||
            fail "desktop-file-validate rejects the desktop entry"
    fi
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net \
            "$root/share/metainfo/com.varnell.Tintora.metainfo.xml" >/dev/null ||
            fail "appstreamcli rejects the metainfo file"
    fi
    # Access only to the buses of display controllers (and DisplayLink's adapter), for the
    # active session and group i2c alike, never to SMBus and the like, which are refused before
    # anything is granted.
    local rules=$root/lib/udev/rules.d/60-tintora-i2c.rules
    grep -q 'TAG+="uaccess"' "$rules" || fail "the udev rule gives no access"
    local granting
    granting=$(grep -v '^#' "$rules" | grep 'uaccess' || true)
    if [ -n "$(grep -vE '^(ATTRS\{class\}=="0x03\[0-9a-f\]\[0-9a-f\]\[0-9a-f\]\[0-9a-f\]"|ATTR\{name\}=="DisplayLink I2C Adapter"), TAG\+="uaccess", GROUP="i2c", MODE="0660"$' <<<"$granting" || true)" ]; then
        fail "the udev rule gives access to buses that are not a display controller's"
    fi
    grep -q 'ATTR{name}=="\*SMBus\*", GOTO="tintora_i2c_end"' "$rules" ||
        fail "the udev rule does not refuse SMBus adapters"
    grep -qx 'i2c-dev' "$root/lib/modules-load.d/tintora-i2c-dev.conf" ||
        fail "modules-load entry does not name i2c-dev"
}

# man renders both installed pages, without a warning from the formatter.
check_manpages() {
    local root=$1
    local page
    for page in tintora tintora-ddc; do
        local file=$root/share/man/man1/$page.1.gz
        [ -f "$file" ] || continue
        local out
        if ! out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>"$work/man.err"); then
            fail "man cannot render $file: $(cat "$work/man.err")"
            continue
        fi
        [ ! -s "$work/man.err" ] || fail "man warns about $file: $(cat "$work/man.err")"
        for heading in NAME SYNOPSIS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES; do
            grep -q "^$heading" <<<"$out" || fail "$file renders without a $heading section"
        done
        grep -qE "^ *$page +- " <<<"$out" || fail "$file does not name $page"
    done
}

# Starts the installed tool and program; both must work without the build folder's help.
check_runs() {
    local root=$1
    local label=$2
    local home=$work/home-$label
    local out
    if ! out=$(run_installed "$home" "$root/bin/tintora-ddc" detect 2>&1); then
        fail "tintora-ddc detect failed: $out"
    fi
    grep -q 'Varnell' <<<"$out" || fail "tintora-ddc detect found no simulated monitor: $out"

    local log=$work/tintora-$label.log
    run_installed "$home" "$root/bin/tintora" >"$log" 2>&1 &
    local pid=$!
    program_pid=$pid
    local alive=1
    for _ in $(seq 1 40); do
        sleep 0.1
        kill -0 "$pid" 2>/dev/null || {
            alive=0
            break
        }
    done
    if [ "$alive" = 1 ]; then
        sleep 2
        kill -0 "$pid" 2>/dev/null || alive=0
    fi
    if [ "$alive" = 1 ]; then
        kill -TERM "$pid"
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid"
            fail "the installed program did not end on SIGTERM"
        fi
        wait "$pid" 2>/dev/null || true
    else
        wait "$pid" && status=0 || status=$?
        fail "the installed program ended by itself (status $status): $(cat "$log")"
    fi
    program_pid=
    # The log goes to the user's state folder: an installed program writes nothing beside itself.
    local strays
    strays=$(find "$root" -name 'IIC_Log*')
    [ -z "$strays" ] || fail "the installed programs wrote their log into the installed tree: $strays"
    [ -s "$home/.local/state/tintora/IIC_Log.txt" ] ||
        fail "the installed programs wrote no DDC/CI log to the user's state folder"
    # Start with the desktop names the installed program by its absolute path.
    local entry=$home/.config/autostart/varnell-tintora.desktop
    if [ -f "$entry" ]; then
        grep -qF "Exec=$root/bin/tintora" "$entry" ||
            fail "the autostart entry does not start the installed program: $(grep Exec "$entry")"
    else
        fail "the installed program wrote no autostart entry"
    fi
    if grep -qiE 'cannot|could not|not found|failed' "$log"; then
        fail "the installed program complained: $(cat "$log")"
    fi
}

echo "== cmake --install into a temporary root"
"$cmake" --install "$build" --prefix "$work/usr" >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
check_tree "$work/usr"
check_manpages "$work/usr"
check_runs "$work/usr" installed

echo "== cpack -G DEB"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" \
    >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$deb" ] || { cat "$work/cpack.log"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6 libxcb1 qt6-qpa-plugins; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done
[ "$(dpkg-deb -f "$deb" Package)" = tintora ] || fail "the package is not named tintora"
# Debian's own checker: no errors. Warnings are printed for the reader; each one left is
# explained in the packaging notes.
echo "== lintian"
if command -v lintian >/dev/null; then
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 &&
        lintian_status=0 || lintian_status=$?
    cat "$work/lintian.log"
    [ "$lintian_status" = 0 ] || fail "lintian finds errors in the package (status $lintian_status)"
else
    fail "lintian is not installed (scripts/packages.txt lists it)"
fi
mkdir -p "$work/root"
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr"
check_manpages "$work/root/usr"
check_runs "$work/root/usr" unpacked
dpkg-deb -I "$deb" postinst >/dev/null 2>&1 || fail "the package has no postinst"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO)
if grep -qE '^[^#]*ldconfig' <<<"$control"; then
    fail "a maintainer script or trigger of the package runs ldconfig"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installation checks passed"
