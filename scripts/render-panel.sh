#!/usr/bin/env bash
# Renders the main panel's pages in every language of Language.ini to PNG files in build/render
# (offscreen, simulated monitor, a throw-away home so no real settings or autostart entry change;
# the Light page after a simulated day fed to that home's light history).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/render}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tintora-render tintora_data
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
mkdir -p "$out"
out=$(cd "$out" && pwd)
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
QT_QPA_PLATFORM=offscreen TINTORA_DDC_BACKEND=sim TINTORA_PROGRAM_DIR="$home/program" \
    bash -c 'mkdir -p "$TINTORA_PROGRAM_DIR" && cp "$0/bin/Language.ini" "$TINTORA_PROGRAM_DIR/" &&
             "$0/tools/tintora-render" --light-day "$1"' "$(cd "$build" && pwd)" "$out"
