#!/bin/bash
# scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer, AddressSanitizer and UBSan into
# build-fuzz/ and runs each for SECONDS (default 600), one process a target, with a 2 GB
# memory limit and a 10 s limit per input. Prints per target its executions, executions per
# second, coverage and outcome; a target below MIN_EXECUTIONS_PER_S is marked, since a fuzzer
# that slow finds little in a run. Every crash, time-out, leak or out-of-memory input is kept
# under build-fuzz/artifacts/<target>/, and the script then exits non-zero. New inputs the
# fuzzer finds go to build-fuzz/corpus/<target>/; the checked-in seeds in tests/fuzz/corpus/
# are only read. Run it under nice on a shared machine.
#
#   RAVIX_FUZZ_JOBS=N   at most N targets at once (default: every target at once)
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

FUZZ_BUILD_DIR=${RAVIX_FUZZ_BUILD_DIR:-$RAVIX_ROOT/build-fuzz}
# Every target the fuzz folder's CMake file declares, so that a new one is fuzzed too.
mapfile -t ALL_TARGETS < <(sed -n 's/^ravix_add_fuzz_target(\([a-z0-9-]*\) .*/\1/p' \
    "$RAVIX_ROOT/tests/fuzz/CMakeLists.txt")

seconds=600
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
if [ "$seconds" -lt 1 ]; then
    echo "SECONDS must be at least 1" >&2
    exit 2
fi
readonly MIN_EXECUTIONS_PER_S=200
# Inputs are kept small, so that each runs fast; a target whose seeds are larger than the
# libFuzzer default of 4096 bytes gets their size unless it is named here. A settings file
# costs time with every line (the whole store loads, upgrades and saves it).
declare -A MAX_LEN=([settings-file]=4096)
# The settings target slows as one process runs on (ASan's bookkeeping of the store's many
# allocations grows, and a 600 s run averaged 68 inputs a second against 230 to 400 for a
# fresh process): it runs in libFuzzer's fork mode, whose short child runs keep the pace near
# 200. Its coverage figures are the fork mode's own, counted differently.
declare -A FORK=([settings-file]=1)
jobs=${RAVIX_FUZZ_JOBS:-0}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ALL_TARGETS[@]}")
for target in "${targets[@]}"; do
    if [[ ! " ${ALL_TARGETS[*]} " == *" $target "* ]]; then
        echo "Unknown fuzz target: $target (known: ${ALL_TARGETS[*]})" >&2
        exit 2
    fi
done

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$FUZZ_BUILD_DIR"
if ! CC=clang CXX=clang++ cmake -S "$RAVIX_ROOT" -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DRAVIX_FUZZ=ON "${launcher[@]}" >"$FUZZ_BUILD_DIR/configure.log" 2>&1; then
    tail -40 "$FUZZ_BUILD_DIR/configure.log"
    echo "Configuring the fuzz build failed"
    exit 1
fi
buildTargets=()
for target in "${targets[@]}"; do
    buildTargets+=("fuzz-$target")
done
if ! cmake --build "$FUZZ_BUILD_DIR" --parallel "${RAVIX_FUZZ_BUILD_JOBS:-$(nproc)}" --target "${buildTargets[@]}" \
        >"$FUZZ_BUILD_DIR/build.log" 2>&1; then
    tail -40 "$FUZZ_BUILD_DIR/build.log"
    echo "Fuzz build failed (log: $FUZZ_BUILD_DIR/build.log)"
    exit 1
fi

export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Findings end the run with a report; leaks are findings too.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Findings of earlier runs stay where they are; this run judges only its own.
runStart="$FUZZ_BUILD_DIR/artifacts/.run-started"
mkdir -p "$FUZZ_BUILD_DIR/artifacts"
touch "$runStart"
# Each target's exit status goes to a file: with RAVIX_FUZZ_JOBS the processes are waited for
# as slots free up, out of order.
runTarget() {
    local target=$1 binary artifacts corpus maxLen=() fork=()
    binary=$(find "$FUZZ_BUILD_DIR/tests/fuzz" -maxdepth 1 -name "fuzz-$target" -type f | head -1)
    artifacts="$FUZZ_BUILD_DIR/artifacts/$target"
    corpus="$FUZZ_BUILD_DIR/corpus/$target"
    mkdir -p "$artifacts" "$corpus"
    [ -z "${MAX_LEN[$target]:-}" ] || maxLen=(-max_len="${MAX_LEN[$target]}")
    [ -z "${FORK[$target]:-}" ] || fork=(-fork=1)
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${maxLen[@]}" "${fork[@]}" \
        -artifact_prefix="$artifacts/" "$corpus" "$RAVIX_ROOT/tests/fuzz/corpus/$target" \
        >"$FUZZ_BUILD_DIR/$target.log" 2>&1
    echo $? >"$FUZZ_BUILD_DIR/$target.status"
}
running=0
for target in "${targets[@]}"; do
    if [ "$jobs" -gt 0 ] && [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    rm -f "$FUZZ_BUILD_DIR/$target.status"
    runTarget "$target" &
    running=$((running + 1))
done
wait

status=0
printf '%-18s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft outcome
for target in "${targets[@]}"; do
    result=$(cat "$FUZZ_BUILD_DIR/$target.status" 2>/dev/null || echo 1)
    log="$FUZZ_BUILD_DIR/$target.log"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    perSecond=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if [ -z "$executions" ]; then
        # Fork mode prints "#N: cov: C ft: F ... time: Ts" lines and no final statistics.
        read -r executions elapsed < <(sed -n 's/^#\([0-9]*\): .* time: \([0-9]*\)s .*/\1 \2/p' "$log" | tail -1)
        [ -z "$executions" ] || [ "${elapsed:-0}" -eq 0 ] || perSecond=$((executions / elapsed))
    fi
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
    cov=$(awk '{print $2}' <<<"$coverage")
    ft=$(awk '{print $4}' <<<"$coverage")
    # libFuzzer also keeps inputs that merely ran slowly (slow-unit-*); they are no finding.
    findings=$(find "$FUZZ_BUILD_DIR/artifacts/$target" -type f -newer "$runStart" \
        \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | sort)
    slow=$(find "$FUZZ_BUILD_DIR/artifacts/$target" -type f -newer "$runStart" -name 'slow-unit-*' | wc -l)
    if [ "$result" -eq 0 ] && [ -z "$findings" ]; then
        outcome="ok"
    else
        outcome="FAILED (exit $result; log $log)"
        status=1
    fi
    if [ -n "$perSecond" ] && [ "$perSecond" -lt "$MIN_EXECUTIONS_PER_S" ]; then
        outcome="$outcome; below $MIN_EXECUTIONS_PER_S inputs/s"
    fi
    printf '%-18s %12s %8s %8s %8s  %s\n' "$target" "${executions:-?}" "${perSecond:-?}" "${cov:-?}" "${ft:-?}" "$outcome"
    for finding in $findings; do
        echo "    kept: $finding"
    done
    [ "$slow" -eq 0 ] || echo "    $slow slow input(s) kept as slow-unit-* (no finding)"
done
exit $status
