#!/usr/bin/env bash
# Runs one libFuzzer target for a while on a copy of its seed corpus; fails on any crash or leak.
# Usage: run-fuzzer.sh FUZZER SEED_DIR WORK_DIR SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
# Font caches that the system library keeps for the life of the process are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$seeds"/. "$work/corpus/"
cd "$work"
set +e
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=artifacts/ corpus >fuzz.log 2>&1
status=$?
set -e
tail -n 25 fuzz.log
if [ "$status" -ne 0 ] || [ -n "$(ls -A artifacts)" ]; then
    echo "fuzzer $(basename "$fuzzer") failed ($status); artifacts in $work/artifacts" >&2
    exit 1
fi
