#!/usr/bin/env bash
# Installs what is missing, builds and starts the program against the simulated monitor.
# TINTORA_SIM_DISPLAYS, TINTORA_SIM_AMBIENT and TINTORA_SIM_FAULTS shape the simulation (README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export TINTORA_DDC_BACKEND=sim
exec build/bin/tintora "$@"
