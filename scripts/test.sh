#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
scripts/build.sh -DTINTORA_WERROR=$werror
ctest --test-dir build --output-on-failure -j 2 --timeout 600
