#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the test suite with the short soak
# run, the unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# every fuzz target on its committed corpus plus a fixed, seeded number of inputs (the same on
# every run; scripts/fuzz.sh explores further). TINTORA_SOAK_SECONDS sets the soak run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
jobs=$(nproc)
started=$SECONDS
stage() { echo "== $1 ($((SECONDS - started)) s so far)"; }

# The sanitizer tree: the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer and
# the libFuzzer targets, all in one tree built with clang, so that the Qt headers are compiled
# for two trees, not three. Tests that install, start the whole program for minutes or drive a
# desktop are left to the plain build; only what the unit tests and the fuzz targets run is
# built, so a test this selection keeps must be a target of its own name (tintora_add_qtest,
# tintora_add_fuzzer); a test that runs a script carries one of the labels left out here.
side_tests=(-LE 'soak|e2e|install' -E '^soak$|e2e')
build_side_tree() {
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTINTORA_WERROR=$werror \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED_BEHAVIOR=ON \
        -DTINTORA_BUILD_FUZZ=ON -DTINTORA_BUILD_BENCH=OFF >/dev/null
    local targets
    mapfile -t targets < <(ctest --test-dir build-asan -N "${side_tests[@]}" |
        sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build build-asan -j "$jobs" --target tintora_data tintora_help "${targets[@]}"
}

stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_WERROR=$werror \
    -DTINTORA_BUILD_BENCH=OFF >/dev/null
# Whatever happens, nothing started here outlives the script.
long=""
side=""
end_background() {
    [ -z "$long" ] || kill -- -"$long" 2>/dev/null || true
    [ -z "$side" ] || kill -- -"$side" 2>/dev/null || true
}
trap end_background EXIT
# The sanitizer tree builds from the start at the lowest priority, in a process group of its
# own: it takes the CPU that the plain build leaves idle (its configure, its precompiled header,
# its links) and what the plain tests leave while they wait on timers and the desktop.
set -m
(renice -n 19 -p "$BASHPID" >/dev/null && build_side_tree) >build/side-tree.log 2>&1 &
side=$!
set +m
# The program folder first (the program, its tools, library and data: what the folders src,
# ddchelper, resources and packaging build, with the end-to-end tests' own pieces). The soak
# run and the end-to-end tests need nothing more and mostly wait on the program, so they start
# now and run beside the build of the test programs, which yields the CPU to them.
cmake --build build -j "$jobs" --target src/all ddchelper/all resources/all packaging/all \
    tests/e2e/all
set -m
ctest --test-dir build --output-on-failure -j 2 --timeout 600 -L 'soak|e2e' \
    >build/long-tests.log 2>&1 &
long=$!
set +m
nice -n 10 cmake --build build -j "$jobs"

stage "tests"
# Three at a time on two cores: the longest wait on the program's timers or install and
# package the program, and start first (COST).
failed=()
ctest --test-dir build --output-on-failure -j 3 --timeout 600 -LE 'soak|e2e' ||
    failed+=("tests")

stage "sanitizer and fuzz build (started with the build)"
# The plain tests are over: back to the usual priority where that is allowed (root).
renice -n 0 -g "$side" >/dev/null 2>&1 || true
side_status=0
wait "$side" || side_status=$?
side=""
cat build/side-tree.log
if [ "$side_status" -ne 0 ]; then
    echo "the sanitizer and fuzz build failed ($side_status)" >&2
    exit 1
fi

stage "sanitizer tests and fuzz runs"
# The unit tests under the sanitizers, and each fuzz target on its committed seeds and then on
# a fixed number of inputs from a fixed seed (libFuzzer): the longest start first (COST). Four at
# a time on two cores: the fuzz runs keep the CPU busy while the longest tests wait on timers.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0 \
    ctest --test-dir build-asan --output-on-failure -j 4 --timeout 900 "${side_tests[@]}" ||
    failed+=("sanitizer tests or fuzz runs")

stage "soak and end-to-end tests (started after the program was built)"
long_status=0
wait "$long" || long_status=$?
long=""
cat build/long-tests.log
if [ "$long_status" -ne 0 ]; then failed+=("soak or end-to-end tests"); fi

if [ ${#failed[@]} -ne 0 ]; then
    printf 'failed: %s\n' "${failed[@]}" >&2
    exit 1
fi
stage "all passed"
