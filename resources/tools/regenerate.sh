#!/usr/bin/env bash
# Builds the generators and redraws the committed pictures and help documents:
#   resources/pictures/{splash,emblem,splitter}.png, resources/pictures/icons/tintora-<n>.png
#   (drawn from tintora.svg and src/tintora-small.svg) and resources/help/Tintora_UG-<lang>.pdf.
# Needs Qt 6 with its SVG image plugin (libqt6svg6), DejaVu and Noto CJK fonts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
resources=$(dirname "$here")
build=${TINTORA_TOOLS_BUILD:-"$resources/../build-tools"}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
"$build/tools/tintora-artgen" "$resources/pictures"
"$build/tools/tintora-helpgen" "$resources/help/src" "$resources/help" \
    "$resources/pictures/icons/tintora-64.png"
