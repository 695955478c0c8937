#!/usr/bin/env bash
# Installs what is missing, builds and starts the program against the simulated monitor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export TINTORA_DDC_BACKEND=sim
if [ -x build/bin/tintora ]; then
    exec build/bin/tintora "$@"
fi
# Until the tray program lands, show the monitor link at work with the diagnostic tool.
build/bin/tintora-ddc detect
build/bin/tintora-ddc sensor
build/bin/tintora-ddc preset 6
