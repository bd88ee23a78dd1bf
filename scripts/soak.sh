#!/bin/bash
# scripts/soak.sh MINUTES
# Leaves the real ravix (offscreen, from a settings file in a temporary HOME) on air for
# MINUTES against an icecast2 that keeps failing, and checks that it comes back every time,
# loses no recorded sample and does not grow:
#   - input 1 is a JACK dummy server on which a small client plays a counting signal; the
#     server runs with real-time scheduling where the machine grants it, as a broadcaster
#     runs JACK (RAVIX_SOAK_REALTIME=0 runs it without);
#   - three stations: MP3 128 kbit/s and Opus to the icecast2, AAC over TLS to a third mount
#     of it; a FLAC recording split every 5 minutes;
#   - the icecast2 is killed (KILL) and restarted every 60 s, and once stopped (STOP) for
#     20 s and continued;
#   - each station must be back on air (status-json.xsl, polled each second) within 15 s,
#     and a listener (ffmpeg) must decode it; the recordings joined must carry the count
#     without a gap or a repeat; resident memory and open descriptors, sampled every 10 s,
#     must stay within 5 % and exactly at their level at minute 5 (the middle of a shorter
#     run), descriptors as their steady level (the least count on air over the last minute,
#     since the program holds some for seconds after each use); the log must hold no password.
# Prints its figures and exits non-zero when a check fails. Every process it starts is
# stopped by its process id. RAVIX_EXECUTABLE names the program (default build/ravix);
# RAVIX_SOAK_KEEP=1 keeps the work folder, which a failed run keeps anyway.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

minutes=${1:-}
if ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -lt 3 ]; then
    echo "usage: $0 MINUTES (at least 3)" >&2
    exit 2
fi
ravix=${RAVIX_EXECUTABLE:-$RAVIX_BUILD_DIR/tests/soak/ravix-soak-driver}
[ -x "$ravix" ] || { echo "no ravix at $ravix (build it first)" >&2; exit 2; }
services=$RAVIX_ROOT/tests/services
PYTHON=/usr/bin/python3

work=$(mktemp -d /tmp/ravix-soak.XXXXXX)
jackServer="ravix-soak-$$"
ravixPid=""
counterPid=""
# A failed run keeps its work folder for a look at the logs and recordings.
passed=0

cleanup() {
    ravix_stop_pid "$ravixPid"
    ravix_stop_pid "$counterPid"
    [ -d "$work/icecast" ] && bash "$services/stream-services.sh" stop "$work/icecast" >/dev/null 2>&1
    [ -d "$work/jack" ] && bash "$services/jack-servers.sh" stop "$work/jack" >/dev/null 2>&1
    if [ "${RAVIX_SOAK_KEEP:-0}" = 1 ] || [ "$passed" -ne 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "soak: $minutes minutes, work folder $work"
bash "$services/make-test-certificates.sh" "$work/certs" >/dev/null 2>&1 || { echo "certificates failed"; exit 1; }
mkdir -p "$work/icecast" "$work/jack" "$work/recordings" "$work/home"
# The server outlives the run by a margin only, should this script die.
export RAVIX_STREAM_SERVICE_LIFETIME_S=$((minutes * 60 + 600))
bash "$services/stream-services.sh" start "$work/icecast" icecast "$work/certs" || { echo "icecast2 did not start"; exit 1; }
# A period of 2048 frames (43 ms): on a virtual machine even the highest real-time priority
# is now and then woken 20 to 30 ms late (all its CPUs at once), which loses a 1024-frame
# period whatever the program does. RAVIX_SOAK_PERIOD_FRAMES=1024 runs the shorter one.
RAVIX_JACK_REALTIME=${RAVIX_SOAK_REALTIME:-1} RAVIX_JACK_PERIOD_FRAMES=${RAVIX_SOAK_PERIOD_FRAMES:-2048} \
    bash "$services/jack-servers.sh" start "$work/jack" "$jackServer:2:2" || { echo "jackd did not start"; exit 1; }
# shellcheck disable=SC1091
source "$work/icecast/service.env"

gcc -O2 -o "$work/counting-client" "$services/jack_counting_client.c" -ljack || exit 1
JACK_DEFAULT_SERVER=$jackServer JACK_NO_START_SERVER=1 "$work/counting-client" "$work/played-frames" \
    >"$work/counting-client.out" 2>&1 &
counterPid=$!

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME/RAVIX"
settings=$XDG_CONFIG_HOME/RAVIX/RAVIX.ini
cat >"$settings" <<INI
[General]
settingsVersion=6

[StreamerServer]
1\\name=Soak MP3
1\\address=127.0.0.1
1\\port=$ICECAST_PORT
1\\mountpoint=/soak.mp3
1\\user=$ICECAST_SOURCE_USER
1\\password=$ICECAST_SOURCE_PASSWORD
1\\serverType=1
2\\name=Soak Opus
2\\address=127.0.0.1
2\\port=$ICECAST_PORT
2\\mountpoint=/soak.opus
2\\user=$ICECAST_SOURCE_USER
2\\password=$ICECAST_SOURCE_PASSWORD
2\\serverType=1
3\\name=Soak AAC TLS
3\\address=127.0.0.1
3\\port=$ICECAST_TLS_PORT
3\\mountpoint=/soak.aac
3\\user=$ICECAST_SOURCE_USER
3\\password=$ICECAST_SOURCE_PASSWORD
3\\serverType=1
3\\useEncryption=true
size=3

[Encoder]
1\\name=MP3 128
1\\codec=0
1\\bitRate=128
1\\sampleRate=48000
2\\name=Opus
2\\codec=3
3\\name=AAC
3\\codec=1
4\\name=FLAC
4\\codec=4
size=4

[StreamerWidget]
1\\name=MP3
1\\serverName=Soak MP3
1\\encoderName=MP3 128
1\\isEnabled=true
2\\name=Opus
2\\serverName=Soak Opus
2\\encoderName=Opus
2\\isEnabled=true
3\\name=AAC
3\\serverName=Soak AAC TLS
3\\encoderName=AAC
3\\isEnabled=true
size=3

[StreamSettings]
startOnAppLaunch=true
reconnectDelay=1
reconnectMode=2

[RecordSettings]
folder=$work/recordings
fileName=soak_%Y%m%d_%H%M%S.flac
encoderName=FLAC
fileSplitInterval=5
fileSplitIsActive=true
syncFileSplitToFullHour=false
startRecordingOnAppLaunch=true

[AudioSettings]
input1Name=[JACK Audio Connection Kit] system
sampleRate=48000

[SecuritySettings]
allowSelfSignedCertificates=true

[MiscSettings]
checkForUpdates=false
INI
chmod 600 "$settings"

QT_QPA_PLATFORM=offscreen TZ=UTC LC_ALL=C.UTF-8 JACK_DEFAULT_SERVER=$jackServer JACK_NO_START_SERVER=1 \
    "$ravix" </dev/null >"$work/ravix.out" 2>&1 &
ravixPid=$!
echo "ravix running (pid $ravixPid), icecast2 on $ICECAST_PORT and TLS $ICECAST_TLS_PORT, JACK server $jackServer"

"$PYTHON" "$RAVIX_ROOT/scripts/soak-monitor.py" --minutes "$minutes" --ravix-pid "$ravixPid" \
    --icecast-state "$work/icecast" --services "$services" --log "$work/monitor.log"
monitorStatus=$?

# The recording is complete up to the moment ravix ends; the client's count stops after it.
ravix_stop_pid "$ravixPid"
ravixPid=""
ravix_stop_pid "$counterPid"
counterPid=""

"$PYTHON" "$RAVIX_ROOT/scripts/soak-monitor.py" --check-recordings "$work/recordings" \
    --played-frames "$work/played-frames" --counting-client "$work/counting-client"
recordingStatus=$?

# No password of the run may appear in what ravix wrote.
leaks=0
for secret in "$ICECAST_SOURCE_PASSWORD" "$ICECAST_ADMIN_PASSWORD"; do
    if grep -rqF -- "$secret" "$XDG_STATE_HOME/RAVIX" "$work/ravix.out" 2>/dev/null; then
        leaks=1
    fi
done
logCount=$(find "$XDG_STATE_HOME/RAVIX" -type f 2>/dev/null | wc -l)
if [ "$leaks" -eq 0 ] && [ "$logCount" -gt 0 ]; then
    echo "log: no password in $logCount log file(s): PASS"
else
    echo "log: $logCount log file(s), password found: $leaks: FAIL"
fi

if [ "$monitorStatus" -eq 0 ] && [ "$recordingStatus" -eq 0 ] && [ "$leaks" -eq 0 ] && [ "$logCount" -gt 0 ]; then
    echo "soak: PASS"
    passed=1
    exit 0
fi
echo "soak: FAIL"
exit 1
