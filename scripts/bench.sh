#!/bin/bash
# Builds and runs one benchmark of bench/ with the services it needs, each started here for this
# run alone (a JACK server on the dummy driver, icecast2 on 127.0.0.1, Xvfb with openbox), so a
# test run on the same machine cannot stop them under it. Prints the benchmark's figures, then
# its goal; everything started is stopped again by process id.
#
#   scripts/bench.sh NAME [BENCHMARK ARGUMENTS ...]
#   scripts/bench.sh --list
#
# The arguments go to the benchmark (for example --benchmark_repetitions=3 or, for the station
# benchmark, --stream-seconds=10 --runs=3). Run it on an otherwise quiet machine: the figures are
# ratios against a reference measured in the same run, but a busy core still moves them.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
readonly SERVICES=$RAVIX_ROOT/tests/services

# NAME|services (jack, icecast, xvfb; "-" for none)|goal
readonly BENCHMARKS=(
    "AudioDeviceSearchBench|jack|the device search at most 1.5 times bare PortAudio with the probe cache, at most 1.2 times with Shift held"
    "BackgroundWorkersBench|-|the library import at most 1.3 times hashing and copying the files bare; silence detection over an hour-long file grows memory by at most 16 MiB"
    "EffectsDialogBench|-|an equaliser band step through the dialog at most 1.5 times a bare queued call, no processing block missed during the drag; the gain-reduction meters at most 10 % of one core (at most 4 times plain widgets)"
    "EncoderBench|-|each codec through the encoder at most 1.05 times the codec library directly; WAV at most 1.1 times a bare conversion loop"
    "EncoderDialogBench|-|switching between an MP3 and an AAC encoder at most 30 ms on two cores; a Validate click at most 2 ms"
    "FileSourceBench|-|decoding a file at most 1.2 times FFmpeg directly; the longest tick at most 10 % of a block"
    "GraphBench|-|the processing thread at most 0.5 % of one core at real pace; the resampler node at most 1.1 times libsamplerate; the input through the resampler at real pace at most 1.1 times libsamplerate alone plus the 48 kHz graph"
    "HeaviestBroadcastBench|icecast jack xvfb|the heaviest broadcast (three stations, a FLAC recording, both decks crossfading, a Link contributor, the window shown) at most 1.25 times its codecs alone in the same run"
    "LibraryBench|-|reading the library's 10 000 tracks at most 3 times a bare SQL read"
    "LibraryFilterBench|-|a keystroke in the library search at most 16 ms (median) on 10 000 tracks"
    "LibraryPageBench|-|the Audio Player page's statistics at most 1.2 times the bare queries, its clean-up at most 1.5 times a bare walk"
    "LibraryWorkBench|-|a restart of the metadata scan stalls the window at most 0.1 times one file's work; an import through the window at most 1.2 times the bare import; the scan's throughput is for information"
    "LinkSourceBench|-|decoding a Link stream at most 1.2 times FFmpeg directly"
    "MIDIHandlerBench|-|a MIDI message at most 1.5 times setting the control directly; a burst's 99th percentile at most 1.2 poll intervals"
    "PlayerLibraryTableBench|-|loading the player's library table at most 3 times the library's read alone"
    "RemoteStatusBench|-|\"GET STATUS\" at most 3 times a bare UDP echo with 10 stations; the document of 50 stations below half a datagram"
    "SchedulerTickBench|-|a scheduler tick at most 3 times the least Qt work it needs; no repaint of panels whose marks do not change"
    "SourceClientBench|icecast|keeping a station on air at most 0.5 times ffmpeg's CPU for the same stream; the delivery time has no target"
    "StationCpuBench|icecast jack xvfb|one live MP3 station costs RAVIX at most 1.0 times the cheaper of ffmpeg and darkice with the window shown, at most 0.9 times with it minimised; the processing thread at most 2.5 ms per second of audio; the device thread at most ffmpeg's JACK thread; RAVIX's GUI thread at most 1.1 times a bare Qt window's in the same runs"
    "Vst3RackPageBench|-|adding a plug-in through the VST3 page at most 2.5 times the bare rack, moving and removing at most 1.5 times"
)

usage() {
    echo "usage: scripts/bench.sh NAME [BENCHMARK ARGUMENTS ...] | --list" >&2
    exit 2
}

list() {
    local entry
    for entry in "${BENCHMARKS[@]}"; do
        IFS='|' read -r name services goal <<<"$entry"
        printf '%-24s %s\n' "$name" "$goal"
    done
}

[ $# -ge 1 ] || usage
if [ "$1" = "--list" ]; then
    list
    exit 0
fi
name=$1
shift
services=""
goal=""
for entry in "${BENCHMARKS[@]}"; do
    IFS='|' read -r candidate candidateServices candidateGoal <<<"$entry"
    if [ "$candidate" = "$name" ]; then
        services=$candidateServices
        goal=$candidateGoal
    fi
done
if [ -z "$goal" ]; then
    echo "no benchmark named \"$name\"; the benchmarks are:" >&2
    list >&2
    exit 2
fi

work=""
startedJack=""
startedIcecast=""
startedXvfb=""
cleanup() {
    [ -n "$startedIcecast" ] && bash "$SERVICES/stream-services.sh" stop "$work/icecast" >/dev/null 2>&1
    [ -n "$startedJack" ] && bash "$SERVICES/jack-servers.sh" stop "$work/jack" >/dev/null 2>&1
    [ -n "$startedXvfb" ] && bash "$SERVICES/xvfb.sh" stop "$work/xvfb" >/dev/null 2>&1
    [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "bench.sh: $*" >&2
    exit 1
}

echo "Building $name in $RAVIX_BUILD_DIR"
ravix_configure >/dev/null || fail "cmake could not configure $RAVIX_BUILD_DIR"
ravix_build "$name" >"$RAVIX_BUILD_DIR/bench-build.log" 2>&1 ||
    { tail -n 30 "$RAVIX_BUILD_DIR/bench-build.log" >&2; fail "$name did not build (log: $RAVIX_BUILD_DIR/bench-build.log)"; }
executable=$(find "$RAVIX_BUILD_DIR/bench" -type f -name "$name" -perm -u+x | head -n 1)
[ -n "$executable" ] || fail "no executable $name under $RAVIX_BUILD_DIR/bench"

work=$(mktemp -d /tmp/ravix-bench.XXXXXX) || fail "no scratch folder"
mkdir -p "$work/home"
environment=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
             XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
             TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
             JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1)

for service in $services; do
    case $service in
    jack)
        # Short: jack_lsp of jackd2 1.9.21 crashes on a server name of exactly 24 characters.
        jackName=rvx-bench-$$
        bash "$SERVICES/jack-servers.sh" start "$work/jack" "$jackName:2:2" >"$work/jack.out" 2>&1 ||
            { cat "$work/jack.out" >&2; fail "the JACK server did not start"; }
        startedJack=1
        environment+=(RAVIX_JACK_DUPLEX_SERVER="$jackName")
        ;;
    icecast)
        bash "$SERVICES/make-test-certificates.sh" "$work/certs" >/dev/null 2>&1 || fail "no certificate for icecast2"
        bash "$SERVICES/stream-services.sh" start "$work/icecast" icecast "$work/certs" >"$work/icecast.out" 2>&1 ||
            { cat "$work/icecast.out" >&2; fail "icecast2 did not start"; }
        startedIcecast=1
        environment+=(RAVIX_ICECAST_ENV="$work/icecast/service.env")
        ;;
    xvfb)
        bash "$SERVICES/xvfb.sh" start "$work/xvfb" >"$work/xvfb.out" 2>&1 ||
            { cat "$work/xvfb.out" >&2; fail "no X display could be started"; }
        startedXvfb=1
        environment+=(RAVIX_XVFB_DISPLAY_FILE="$work/xvfb/display")
        ;;
    esac
done

echo "Running $executable $*"
status=0
env "${environment[@]}" "$executable" "$@" || status=$?
echo
echo "Goal of $name: $goal."
[ $status -eq 0 ] || echo "$name ended with status $status" >&2
exit $status
