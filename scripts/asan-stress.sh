#!/bin/bash
# Builds the stress tests listed below with AddressSanitizer in build-asan/ and runs the named
# slots; any report fails. For code whose threads meet inside FFmpeg and Qt, where
# ThreadSanitizer would report on the uninstrumented libraries.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# --build-only compiles the stress tests and stops: the test command builds them while the
# main tests run.
buildOnly=0
[ "${1:-}" = --build-only ] && buildOnly=1

ASAN_BUILD_DIR=${RAVIX_ASAN_BUILD_DIR:-$RAVIX_ROOT/build-asan}
# Line tables (-g1) are what a report reads: file and line of every frame, inlined frames
# included. Full debug information adds variables, which no report shows, for half again the
# compile time of the instrumented sources.
RAVIX_BUILD_TYPE=RelWithDebInfo RAVIX_DEBUG_INFO=lines \
    ravix_configure "$ASAN_BUILD_DIR" -DRAVIX_ADDRESS_SANITIZER=ON >/dev/null || exit 1
# One line a test executable: its path below tests/, then the slots to run.
runs=(
    "link/APSrtSourceNodeTest stopDuringSetUpFromTheGuiThread startAndStopDecoding mp3CutAnywherePlaysLikeTheOtherCodecs mp3TagAnnouncingMoreThanASetUpReadsIsPassedOn"
    "link/RavixLinkTest streamsAudioSongsAndCounts secondContributorWaitsForTheFirst reconnectsAfterServerRestart"
    "engine/MainWindowRebuildTest twentyRebuildsUnderRunningStreams"
    "engine/MainWindowJackRecoveryTest killedPatchbayClientDuringRebuildKeepsTheStationOnAir restartedServerTakesUpdateAndRateChangeWithoutFreezing"
    "dialogs/SettingsWindowAudioTest searchesWhileAudioRuns"
    "stationwire/StationRebuildTest rebuildingTheListUnderALiveStationDropsThePendingTitle rebuildingTheListWhileAFailureBoxIsOpen"
    "player/WaveformAnalyzerTest destroyedWhileOpeningAFifoDeliversNothing newAnalysisWhileTheFirstIsStuckOpeningAFifo newAnalysisSilencesTheRunningOne"
    "player/MetadataScanTest destroyedWhileScanning restartBesideStuckThreadsKeepsTheLimit restartedScanCompletesOnce"
    "stations/MainWindowCloseTest closeOnAirEndsEverythingInOrder"
    "player/MetadataScanRestartTest restartLeavesTheOldWorkersRunning destroyingTheWindowWaitsForOldAndNewWorkers clearLibraryDuringTheScanDoesNotWait"
    "player/PlayerWindowLoadingTest propertiesAnalysisStatusAndCloseDuringIt"
)
targets=()
for run in "${runs[@]}"; do
    read -r path _ <<<"$run"
    targets+=("$(basename "$path")")
done
if ! cmake --build "$ASAN_BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}" >"$ASAN_BUILD_DIR/build.log" 2>&1; then
    tail -40 "$ASAN_BUILD_DIR/build.log"
    echo "AddressSanitizer build failed (log: $ASAN_BUILD_DIR/build.log)"
    exit 1
fi
[ $buildOnly = 1 ] && exit 0

# Leaks are not what these runs look for, and Qt's and fontconfig's caches would show as such.
export ASAN_OPTIONS="halt_on_error=1 exitcode=67 detect_leaks=0"
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

# The graph rebuild test opens its streams on a JACK server of its own (dummy driver), named
# after this build tree and stopped by its process id at the end.
jackScript="$RAVIX_ROOT/tests/services/jack-servers.sh"
jackStateDir="$ASAN_BUILD_DIR/jack-servers"
jackServer="rvx-a-$(echo -n "$ASAN_BUILD_DIR" | md5sum | cut -c1-10)"
if ! bash "$jackScript" start "$jackStateDir" "$jackServer:2:2" >"$ASAN_BUILD_DIR/jack.log" 2>&1; then
    cat "$ASAN_BUILD_DIR/jack.log"
    echo "AddressSanitizer stress tests: the JACK server did not start"
    exit 1
fi
trap 'bash "$jackScript" stop "$jackStateDir" >>"$ASAN_BUILD_DIR/jack.log" 2>&1' EXIT
export RAVIX_JACK_DUPLEX_SERVER="$jackServer" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
# The station rebuild test starts an icecast2 of its own through the streaming tests' script.
bash "$RAVIX_ROOT/tests/services/make-test-certificates.sh" "$ASAN_BUILD_DIR/certs" >/dev/null 2>&1
export RAVIX_STREAM_SERVICES="$RAVIX_ROOT/tests/services/stream-services.sh" \
    RAVIX_TEST_CERTIFICATE_DIR="$ASAN_BUILD_DIR/certs" RAVIX_STREAM_SERVICE_LIFETIME_S=300

log="$ASAN_BUILD_DIR/stress.log"
status=0
for run in "${runs[@]}"; do
    read -r path slots <<<"$run"
    # shellcheck disable=SC2086
    "$ASAN_BUILD_DIR/tests/$path" $slots || status=1
done >"$log" 2>&1
if [ $status -ne 0 ]; then
    cat "$log"
    echo "AddressSanitizer stress tests failed or reported an error (log: $log)"
else
    echo "AddressSanitizer stress tests: no report"
fi
exit $status
