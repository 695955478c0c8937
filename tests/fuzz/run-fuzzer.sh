#!/usr/bin/env bash
# Runs one libFuzzer target on a copy of its seed corpus; fails on any crash, leak or time-out.
# Usage: run-fuzzer.sh FUZZER SEED_DIR WORK_DIR RUNS [SEED]
# With a SEED (the test command's way) the run replays every seed and then tries inputs up to
# RUNS in all, the same ones on every run: address layout randomisation is off, Qt's hash seed
# is fixed, and mutations are not steered by the operands of comparisons (those vary from run
# to run in the targets over Qt). Without a SEED (scripts/fuzz.sh) RUNS is a number of seconds,
# the seed is random and every mutation strategy is on.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 amount=$4 seed=${5:-}
# Font caches that the system library keeps for the life of the process are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$seeds"/. "$work/corpus/"
cd "$work"
if [ -n "$seed" ]; then
    export QT_HASH_SEED=0
    run=(setarch "$(uname -m)" --addr-no-randomize "$fuzzer" -seed="$seed" -runs="$amount"
        -use_cmp=0)
else
    run=("$fuzzer" -max_total_time="$amount")
fi
set +e
"${run[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=artifacts/ corpus >fuzz.log 2>&1
status=$?
set -e
tail -n 25 fuzz.log
if [ "$status" -ne 0 ] || [ -n "$(ls -A artifacts)" ]; then
    echo "fuzzer $(basename "$fuzzer") failed ($status); artifacts in $work/artifacts" >&2
    exit 1
fi
