#!/bin/sh
# Runs the fuzz targets of a fuzz build: each for FUZZ_SECONDS (default 60),
# FUZZ_JOBS of them at a time (default 1), from a copy of its seed corpus.
# Logs, the grown corpora and any finding stay in the build directory; the
# summary gives executions and coverage per target. Fails when a target found
# a crash, leak or timeout.
#
#   tools/run-fuzz.sh BUILD_DIR [TARGET...]     (targets without "fuzz_")
set -eu

build=${1:?usage: run-fuzz.sh BUILD_DIR [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
tree=$(cd "$(dirname "$0")/.." && pwd)
targets=${*:-$(cd "$tree/fuzz/corpus" && ls)}
work="$build/fuzz-run"
mkdir -p "$work"

run_one() {
    name=$1
    mkdir -p "$work/$name/corpus" "$work/$name/findings"
    cp -n "$tree/fuzz/corpus/$name"/* "$work/$name/corpus/" 2>/dev/null || true
    # -timeout: one input taking longer is a finding (generous: a loaded host
    # stalls a run for seconds); -rss_limit_mb as well.
    if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" \
        >"$work/$name/log" 2>&1; then
        echo ok >"$work/$name/result"
    else
        echo FOUND >"$work/$name/result"
    fi
}

running=0
for name in $targets; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

status=0
printf '%-22s %-6s %12s %8s %8s\n' target result executions coverage features
for name in $targets; do
    result=$(cat "$work/$name/result")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$work/$name/log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$work/$name/log" | tail -n 1 | cut -d' ' -f2)
    printf '%-22s %-6s %12s %8s %8s\n' "$name" "$result" "${runs:-?}" "${cov:-?}" "${ft:-?}"
    if [ "$result" != ok ]; then
        status=1
        echo "  see $work/$name/log and $work/$name/findings/" >&2
    fi
done
exit $status
