#!/usr/bin/env bash
# Builds what the benchmarks need and prints the table of figures against their targets.
# Usage: bench/run.sh [--long] [--build DIR]   (--long adds ten minutes in auto mode)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --long) args+=(--long); shift ;;
        *) echo "usage: bench/run.sh [--long] [--build DIR]" >&2; exit 2 ;;
    esac
done
# The folder may be the test build (scripts/test.sh leaves the benchmarks out of it): the
# benchmarks are turned on in it, and the rest of its settings are kept.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_BUILD_BENCH=ON >/dev/null
else
    cmake -S . -B "$build" -DTINTORA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tintora tintora-ddc tintora_data bench_link bench_offline tintora_i2c_shim -j "$(nproc)" >/dev/null
# The program's lock lies in the home folder of the password database: the benchmarks' copies get
# one of their own, apart from a copy the user runs.
exec tests/support/own-account-home.sh python3 bench/bench.py --build "$build" "${args[@]}"
