#!/bin/bash
# Builds the ring-buffer, busy-counter, device-input, mixer-setter, gain-setter and Opus
# stream-control stress tests with ThreadSanitizer in build-tsan/ and runs them; any report
# fails. The ring-buffer, busy-counter and mixer-setter tests share state only between
# std::threads, so every access is in instrumented code; the device-input, gain-setter and
# Opus tests also run Qt threads and queued calls, whose own locking the suppressions leave
# to Qt.
# The compressor, limiter and ducker setter tests call every slot from a std::thread while
# blocks run on the processing thread.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

TSAN_BUILD_DIR=${RAVIX_TSAN_BUILD_DIR:-$RAVIX_ROOT/build-tsan}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$RAVIX_ROOT" -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRAVIX_THREAD_SANITIZER=ON "${launcher[@]}" >/dev/null || exit 1
cmake --build "$TSAN_BUILD_DIR" --parallel "$(nproc)" --target RingBufferTest LastErrorTest APBaseNodeTest \
    APBufferSourceNodeTest APMixerNodeTest APGainNodeTest OPUSEncoderTest >/dev/null || exit 1
cmake --build "$TSAN_BUILD_DIR" --parallel "$(nproc)" --target APCompressorNodeTest APLimiterNodeTest \
    APDuckerNodeTest >/dev/null || exit 1

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$RAVIX_ROOT/scripts/tsan-suppressions.txt"
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Its shadow memory wants fixed address ranges, which a high address-space randomisation
# can break: run without it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
fi

log="$TSAN_BUILD_DIR/stress.log"
status=0
{
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/core/RingBufferTest" \
        waitEndsWhenWriterReachesThreshold waiterNeverMissesAWrite writerAndReaderThreadsKeepByteOrder || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/core/LastErrorTest" twoThreadsNeverTearTheRecord || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/graph/APBaseNodeTest" \
        waitWhileBusyWaitsForEveryThreadInside busyCounterSurvivesOverlappingThreads || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/graph/APBufferSourceNodeTest" \
        fastDeviceBurstsArriveWithoutGapOrSkew || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/graph/APMixerNodeTest" \
        fastSetterNeverStepsMoreThanOneRampStep || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/effects/APGainNodeTest" \
        fastSetterNeverStepsMoreThanOneRampStep || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/encoders/OPUSEncoderTest" \
        bitRateChangesLiveWithinTheStream endRequestDuringRestartIsHeld || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/effects/APCompressorNodeTest" \
        settersFromAnotherThreadWhileBlocksFlow || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/effects/APLimiterNodeTest" \
        settersFromAnotherThreadWhileBlocksFlow || status=1
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/effects/APDuckerNodeTest" \
        settersFromAnotherThreadWhileBlocksFlow || status=1
} >"$log" 2>&1
if [ $status -ne 0 ]; then
    cat "$log"
    echo "ThreadSanitizer stress tests failed or reported a race (log: $log)"
else
    echo "ThreadSanitizer stress tests: no report"
fi
exit $status
