#!/bin/bash
# Builds the stress tests listed below with ThreadSanitizer in build-tsan/ and runs the
# named slots; any report fails. Tests that share state only between std::threads have
# every access in instrumented code; those that also run Qt threads and queued calls leave
# Qt's own locking to the suppressions.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# --build-only compiles the stress tests and stops: the test command builds them while the
# main tests run.
buildOnly=0
[ "${1:-}" = --build-only ] && buildOnly=1

TSAN_BUILD_DIR=${RAVIX_TSAN_BUILD_DIR:-$RAVIX_ROOT/build-tsan}
# Line tables (-g1) are what a report reads: file and line of every frame, inlined frames
# included. Full debug information adds variables, which no report shows, for half again the
# compile time of the instrumented sources.
RAVIX_BUILD_TYPE=RelWithDebInfo RAVIX_DEBUG_INFO=lines \
    ravix_configure "$TSAN_BUILD_DIR" -DRAVIX_THREAD_SANITIZER=ON >/dev/null || exit 1
# One line a test executable: its path below tests/, then the slots to run.
runs=(
    "core/RingBufferTest waitEndsWhenWriterReachesThreshold waiterNeverMissesAWrite writerAndReaderThreadsKeepByteOrder"
    "core/LastErrorTest twoThreadsNeverTearTheRecord"
    "core/FileLoggerTest keepsLinesWholeAcrossThreads copiesLogAndKeepsLogging"
    "graph/APBaseNodeTest waitWhileBusyWaitsForEveryThreadInside busyCounterSurvivesOverlappingThreads"
    "graph/APBufferSourceNodeTest fastDeviceBurstsArriveWithoutGapOrSkew channelsStayAlignedUnderOverrun"
    "graph/APBufferSinkNodeTest channelsStayAlignedUnderOverrun mappingSwapNeverTearsTheReadersCopy"
    "graph/APMixerNodeTest fastSetterNeverStepsMoreThanOneRampStep"
    "effects/APGainNodeTest fastSetterNeverStepsMoreThanOneRampStep"
    "encoders/OPUSEncoderTest bitRateChangesLiveWithinTheStream endRequestDuringRestartIsHeld"
    "encoders/VorbisEncoderTest songRequestsFromAnotherThread"
    "encoders/AACEncoderTest flushRequestsFromAnotherThread"
    "effects/Vst3PluginHostProcessingTest controllerHearsTheProcessorOnTheGuiThread"
    "effects/APVst3FxNodeTest listChangesWhileBlocksFlow slotSwitchCrossfadesOneBlock destructorHandsHostsToGuiThread"
    "encoders/EncoderTest refusedBlocksAndSongTitlesRecordFromTwoThreads"
    "services/SendMailTest asyncFailureEndsInOneFalseMailSent silentServerEndsInTimeout brokenTlsHandshakeEndsInSslConnectError fastSongFeedNeverCrashesTheQueue"
    "effects/APCompressorNodeTest settersFromAnotherThreadWhileBlocksFlow"
    "effects/APLimiterNodeTest settersFromAnotherThreadWhileBlocksFlow"
    "effects/APDuckerNodeTest settersFromAnotherThreadWhileBlocksFlow"
    "engine/StationEngineDeviceCallbacksTest deviceThreadRacesGraphAndRebuildFlag overrunKeepsChannelsInStep"
    "engine/MainWindowVst3SlotsTest editedStateFollowsTheSlotAcrossRebuilds"
    "devices/APFileSourceNodeTest stalledFileSilencesOnlyItsOwnDeck seekCloseAndReopenNeverTearABlock gettersNeverSilenceAPlayingDeck"
    "devices/RecorderTest heldDiskLeavesTheCallerFree closeGivesUpOnADiskThatNeverComesBack diskFillingUpKeepsEveryCountedByte failedSplitIsReported"
    "widgets/MeterFeedTest idleGuiThreadIsWokenOnceForAPass guiThreadThatComesRoundTakesTheBlocks blocksFlowWhileMetersGoAndConnectionsChange metersComeAndGoWhileTheirSinkEmits threadWithoutALoopHandsBlocksOn longPassHandsBlocksOnBeforeItEnds"
)
targets=()
for run in "${runs[@]}"; do
    read -r path _ <<<"$run"
    targets+=("$(basename "$path")")
done
cmake --build "$TSAN_BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null || exit 1
[ $buildOnly = 1 ] && exit 0

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$RAVIX_ROOT/scripts/tsan-suppressions.txt"
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# The mail queue's stress runs for a minute here, a few seconds in the normal suite.
export RAVIX_MAIL_STRESS_S=60
# Its shadow memory wants fixed address ranges, which a high address-space randomisation
# can break: run without it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
fi

# The file source's test plays the files its CTest fixture makes in the normal build.
python3 "$RAVIX_ROOT/tests/devices/make_file_source_fixtures.py" "$TSAN_BUILD_DIR/tests/devices/file-source-fixtures" >/dev/null || exit 1

log="$TSAN_BUILD_DIR/stress.log"
status=0
for run in "${runs[@]}"; do
    read -r path slots <<<"$run"
    # shellcheck disable=SC2086
    "${norandom[@]}" "$TSAN_BUILD_DIR/tests/$path" $slots || status=1
done >"$log" 2>&1
if [ $status -ne 0 ]; then
    cat "$log"
    echo "ThreadSanitizer stress tests failed or reported a race (log: $log)"
else
    echo "ThreadSanitizer stress tests: no report"
fi
exit $status
