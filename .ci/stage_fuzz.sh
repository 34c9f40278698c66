#!/usr/bin/env bash
# CI stage: builds the libFuzzer fuzzers (clang, ASan + UBSan) and runs each
# from its seed corpus for a bounded time, as many at once as there are
# cores (the fuzz preset's build). A crash, leak or timeout fails the stage
# and prints the reproducer.
# QV70_FUZZ_SECONDS sets each fuzzer's time (default 30), QV70_FUZZ_BUILD_DIR
# the build folder (default build-fuzz).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${QV70_FUZZ_SECONDS:-30}"
build="${QV70_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzzers=(device_replies call_order command_parser png_document settings options)

packages=(clang libclang-rt-14-dev)
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${fuzzers[@]/%/_fuzzer}"

work="$(mktemp -d /tmp/qv70-fuzz-ci-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One fuzzer: a copy of the seeds as its corpus (the tree stays as it is),
# its log and any reproducer in the work folder.
run_one() {
    local name="$1"
    mkdir -p "$work/$name/corpus"
    cp "tests/fuzz/corpus/$name/"* "$work/$name/corpus/"
    "$build/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$name/" "$work/$name/corpus" \
        >"$work/$name/log" 2>&1
}

jobs_at_once="$(nproc)"
pids=()
names=()
failed=0
wait_first() {
    local pid="${pids[0]}" name="${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
    if wait "$pid"; then
        echo "fuzz: $name: $(grep -E '^stat::number_of_executed_units' "$work/$name/log" |
            awk '{print $2}') runs, $(grep -E '^#[0-9]+.*(DONE|INITED)' "$work/$name/log" |
            tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
    else
        failed=1
        echo "fuzz: $name FAILED" >&2
        grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse|RELOAD)' "$work/$name/log" | tail -60 >&2
        for crash in "$work/$name/"crash-* "$work/$name/"leak-* "$work/$name/"timeout-* \
            "$work/$name/"oom-*; do
            [ -e "$crash" ] || continue
            echo "reproducer $(basename "$crash") ($(stat -c %s "$crash") bytes); to replay," \
                "decode it into a file and run build-fuzz/tests/fuzz/${name}_fuzzer FILE:" >&2
            base64 -w 0 "$crash" >&2
            echo >&2
        done
    fi
}
for name in "${fuzzers[@]}"; do
    [ ${#pids[@]} -lt "$jobs_at_once" ] || wait_first
    run_one "$name" &
    pids+=($!)
    names+=("$name")
done
while [ ${#pids[@]} -gt 0 ]; do
    wait_first
done
exit "$failed"
