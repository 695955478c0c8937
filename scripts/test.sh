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

stage "build"
# The program folder first (the program, its tools, library and data: what the folders src,
# ddchelper, resources and packaging build, with the end-to-end tests' own pieces). The soak
# run and the end-to-end tests need nothing more and mostly wait on the program, so they start
# now and run beside the build of the test programs, which yields the CPU to them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_WERROR=$werror \
    -DTINTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$jobs" --target src/all ddchelper/all resources/all packaging/all \
    tests/e2e/all
# Whatever happens, nothing started here outlives the script.
long=""
side=""
end_background() {
    [ -z "$long" ] || kill -- -"$long" 2>/dev/null || true
    [ -z "$side" ] || kill -- -"$side" 2>/dev/null || true
}
trap end_background EXIT
set -m
ctest --test-dir build --output-on-failure -j 2 --timeout 600 -L 'soak|e2e' \
    >build/long-tests.log 2>&1 &
long=$!
set +m
nice -n 10 cmake --build build -j "$jobs"

# The unit tests under the sanitizers. Tests that install, start the whole program for minutes
# or drive a desktop are left to the plain build; only what the unit tests run is built, so a
# test this selection keeps must be a target of its own name (tintora_add_qtest); a test that
# runs a script carries one of the labels left out here.
unit_tests=(-LE 'soak|e2e|install' -E '^soak$|e2e')
build_side_trees() {
    rm -f build/fuzz-runs.status
    build_and_run_fuzz &
    local fuzz_runs=$!
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTINTORA_WERROR=$werror \
        -DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED_BEHAVIOR=ON \
        -DTINTORA_BUILD_BENCH=OFF >/dev/null
    local unit_targets
    mapfile -t unit_targets < <(ctest --test-dir build-asan -N "${unit_tests[@]}" |
        sed -n 's/^ *Test *#[0-9]*: //p')
    nice -n 19 cmake --build build-asan -j "$jobs" --target tintora_data tintora_help \
        "${unit_targets[@]}"
    wait "$fuzz_runs"
}
# Each fuzz target runs on its committed seeds, then on a fixed number of inputs from a fixed
# seed (clang, libFuzzer). The tree is small: it is built first, and its runs go on while the
# sanitizer tree builds; their output is shown in the stage "fuzz runs".
build_and_run_fuzz() {
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTINTORA_BUILD_FUZZ=ON \
        -DTINTORA_BUILD_BENCH=OFF >/dev/null
    nice -n 19 cmake --build build-fuzz -j "$jobs" --target fuzz_ini fuzz_edid fuzz_ddc_reply \
        fuzz_update_body fuzz_light_history
    local status=0
    ctest --test-dir build-fuzz --output-on-failure -j 2 -L fuzz >build/fuzz-runs.log 2>&1 ||
        status=$?
    echo "$status" >build/fuzz-runs.status
}

# The sanitizer and fuzz trees build at the lowest priority while the plain tests run: those
# mostly wait (timers, the soak run, the desktop), and the tests come first for the CPU. The
# build runs in a process group of its own, ended with the script whatever happens.
set -m
build_side_trees >build/side-trees.log 2>&1 &
side=$!
set +m

stage "tests"
# Three at a time on two cores: the longest wait on the program's timers or install and
# package the program, and start first (COST).
tests_status=0
ctest --test-dir build --output-on-failure -j 3 --timeout 600 -LE 'soak|e2e' || tests_status=$?

stage "soak and end-to-end tests (started after the program was built)"
long_status=0
wait "$long" || long_status=$?
long=""
cat build/long-tests.log
if [ "$tests_status" -ne 0 ] || [ "$long_status" -ne 0 ]; then
    echo "tests failed" >&2
    exit 1
fi

stage "sanitizer and fuzz builds (started with the tests)"
# Nothing else of ours runs now: back to the usual priority where that is allowed (root).
renice -n 0 -g "$side" >/dev/null 2>&1 || true
side_status=0
wait "$side" || side_status=$?
cat build/side-trees.log
if [ "$side_status" -ne 0 ]; then
    echo "the sanitizer or fuzz build failed ($side_status)" >&2
    exit 1
fi

stage "sanitizer tests"
# Three at a time, as above: the longest of them wait on the program's timers (COST).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0 \
    ctest --test-dir build-asan --output-on-failure -j 3 --timeout 900 "${unit_tests[@]}"

stage "fuzz runs (run while the sanitizer tree built)"
cat build/fuzz-runs.log
if [ "$(cat build/fuzz-runs.status 2>/dev/null)" != 0 ]; then
    echo "a fuzz run failed" >&2
    exit 1
fi
stage "all passed"
