#!/usr/bin/env bash
# Exploratory fuzzing, outside the test command: each libFuzzer target (or those named) runs for
# a while from a random seed on a copy of its committed corpus. An input that makes a target
# fail is copied into that target's corpus under tests/fuzz/corpus, so that the test command
# replays it from then on: fix the fault, and commit the input with the fix.
# Usage: scripts/fuzz.sh [-t SECONDS] [TARGET...]   (default 300 s each; targets fuzz_ini ...)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=300
if [ "${1:-}" = "-t" ]; then
    seconds=$2
    shift 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_ini fuzz_edid fuzz_ddc_reply fuzz_update_body fuzz_light_history
             fuzz_light_history_writes)
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTINTORA_BUILD_FUZZ=ON \
    -DTINTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
    corpus=tests/fuzz/corpus/${target#fuzz_}
    work=build-fuzz/fuzz/$target.explore
    echo "== $target, $seconds s"
    if QT_QPA_PLATFORM=offscreen tests/fuzz/run-fuzzer.sh "$PWD/build-fuzz/fuzz/$target" \
        "$PWD/$corpus" "$PWD/$work" "$seconds"; then
        continue
    fi
    failed+=("$target")
    for input in "$work"/artifacts/*; do
        [ -f "$input" ] || continue
        kept=$corpus/regression-$(sha1sum "$input" | cut -c1-12)
        cp "$input" "$kept"
        echo "added $kept ($(basename "$input"))"
    done
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "failed: ${failed[*]}; the inputs above now fail the test command until fixed" >&2
    exit 1
fi
echo "no failures"
