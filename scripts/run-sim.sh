#!/usr/bin/env bash
# Installs what is missing, builds and starts the program against the simulated monitor.
# TINTORA_SIM_DISPLAYS, TINTORA_SIM_AMBIENT and TINTORA_SIM_FAULTS shape the simulation (README).
# The program runs with a configuration folder of its own, build/sim-config: its settings and its
# autostart entry stay there, so trying it never registers a build-folder copy to start at every
# login. TINTORA_SIM_NO_BUILD=1 skips installing and building (for the test of this script).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TINTORA_SIM_NO_BUILD:-}" != 1 ]; then
    scripts/install-deps.sh
    scripts/build.sh
fi
config=$PWD/build/sim-config
mkdir -p "$config"
# Settings of earlier versions are looked for in the public share folder, named by user-dirs.dirs:
# one of the simulation's own, so that the user's own settings are never moved in here.
if [ ! -e "$config/user-dirs.dirs" ]; then
    printf 'XDG_PUBLICSHARE_DIR="%s"\n' "$PWD/build/sim-public" >"$config/user-dirs.dirs"
fi
export XDG_CONFIG_HOME=$config
export TINTORA_DDC_BACKEND=sim
exec build/bin/tintora "$@"
