#!/bin/bash
# The automated show on air in the real program, heard as a listener hears it. An instance is
# prepared with the program's own writers (tests/player/ShowOnAirFixture): three 6 s sox tones
# at -12 dBFS, 440, 660 and 880 Hz, stored in its library as "Tone A", "Tone B" and "Tone C" by
# "Test" and listed in that order in a show file; one Icecast station "Studio" (MP3 128 kbit/s)
# on the icecast fixture; the player's titles as the song; a 2 s automatic crossfade; the command
# server on loopback; a daily "Start show" entry "Evening" with streaming and that show file 15 s
# after the launch, and a "Stop show" entry with streaming 22 s after it.
#
# The scheduler starts the show and the station; the test captures the mount with curl from the
# moment icecast2 lists it, reads status-json.xsl every 250 ms (asking "GET STATUS" over UDP
# at every new title), opens the player with Ctrl+P and photographs it, and after the stop
# entry ends the program with "QUIT". ffmpeg decodes the capture and show-on-air-capture.py
# checks it: the tones in the show's order, no gap, the level steady through every crossfade.
#
#   show-on-air-program-test.sh show RAVIX_EXECUTABLE FIXTURE CAPTURE_LEVELS OUTPUT_FOLDER
#   show-on-air-program-test.sh vanished STARTUP_TEST_EXECUTABLE FIXTURE CAPTURE_LEVELS OUTPUT_FOLDER
# "vanished" runs the start-up tests' child (which answers and reports boxes) and deletes the
# stored file of "Tone B" after the start and before the show: the show goes from A to C.
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), RAVIX_ICECAST_ENV (the
# icecast fixture's service.env), the JACK servers'.
set -uo pipefail

readonly mode=${1:?mode: show or vanished}
readonly program=${2:?program}
readonly fixture=${3:?ShowOnAirFixture}
readonly captureLevels=${4:?capture-levels.py}
readonly output=${5:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly START_AFTER_S=15
readonly STOP_AFTER_S=22
readonly TONE_S=6
readonly POLL_LIMIT_S=$((STOP_AFTER_S + 15))
[[ $mode == show || $mode == vanished ]] || {
    echo "unknown mode $mode" >&2
    exit 2
}

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/services/xvfb-program.sh
source "$here/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log
listener=""
poller=""
# The listener and the status poller go too when the test fails while they run.
stop_helpers() {
    local helper
    for helper in $listener $poller; do
        kill "$helper" 2>/dev/null
    done
    cleanup
}
trap stop_helpers EXIT
readonly log=$failLog
readonly server=${RAVIX_JACK_DUPLEX_SERVER:?needs the JackServers fixture}
icecast_value() { sed -n "s/^$1=//p" "${RAVIX_ICECAST_ENV:?needs the icecast fixture}"; }
icecastPort=$(icecast_value ICECAST_PORT)
sourcePassword=$(icecast_value ICECAST_SOURCE_PASSWORD)
[[ -n $icecastPort && -n $sourcePassword ]] || fail "no icecast2 port or password in $RAVIX_ICECAST_ENV"
readonly mount=/show-on-air-$mode-$$
readonly statusUrl=http://127.0.0.1:$icecastPort/status-json.xsl

mkdir -p "$work/inst" "$work/tones" "$output"
rm -f "$output/$mode-player.png"

for tone in 440 660 880; do
    sox -n -r 48000 -c 2 -b 16 "$work/tones/$tone.wav" synth "$TONE_S" sine "$tone" gain -12 ||
        fail "sox made no $tone Hz tone"
done

# Where a UDP port is free now; the command server tries the ports after it when taken meanwhile
# and logs the one it bound.
commandPort=$(/usr/bin/python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

launch=$(date +%s)
startAt=$(date -d "@$((launch + START_AFTER_S))" +%H:%M:%S)
stopAt=$(date -d "@$((launch + START_AFTER_S + STOP_AFTER_S))" +%H:%M:%S)
"$fixture" --instance "$work/inst" --icecast-port "$icecastPort" --source-password "$sourcePassword" \
    --mount "$mount" --command-port "$commandPort" --start "$startAt" --stop "$stopAt" \
    --show "$work/inst/evening.ravixshow" --artist Test --duration "$TONE_S" \
    "$work/tones/440.wav=Tone A" "$work/tones/660.wav=Tone B" "$work/tones/880.wav=Tone C" \
    >"$work/stored.txt" 2>"$work/fixture.err" || fail "the fixture failed: $(cat "$work/fixture.err")"
toneBPath=$(sed -n 's/^stored Tone B\t//p' "$work/stored.txt")
[[ -f $toneBPath ]] || fail "the library holds no stored file for Tone B"

if [[ $mode == show ]]; then
    start_on_display "$work/ravix.out" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 \
        "$program" -d "$work/inst"
else
    # The child quits only on "QUIT": its quit file never appears.
    start_on_display "$work/child.out" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 \
        RAVIX_STARTUP_CHILD=1 RAVIX_TEST_QUIT_FILE="$work/never" "$program" -d "$work/inst"
fi

# The first line of the log that matches, polled until the deadline (seconds since the epoch).
wait_for_log() {
    local pattern=$1 deadline=$2 line
    while (($(date +%s) <= deadline)); do
        line=$(grep -a -m 1 -E -- "$pattern" "$log" 2>/dev/null)
        [[ -n $line ]] && {
            echo "$line"
            return 0
        }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep "$STEP_S"
    done
    return 1
}

# The answer of the command server to one datagram; "TIMEOUT" after 5 s.
ask() {
    /usr/bin/python3 - "$boundPort" "$1" <<'PY'
import socket, sys
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.settimeout(5)
client.sendto(sys.argv[2].encode(), ("127.0.0.1", int(sys.argv[1])))
try:
    sys.stdout.write(client.recv(65536).decode())
except socket.timeout:
    sys.stdout.write("TIMEOUT")
PY
}

line=$(wait_for_log 'Network command server started on port [0-9]+' $((launch + WINDOW_TIMEOUT_S))) ||
    fail "the command server did not start"
boundPort=$(sed -E 's/.*started on port ([0-9]+).*/\1/' <<<"$line")
main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"

if [[ $mode == vanished ]]; then
    # The player read the library before the command server started, and still counts the
    # file as present.
    rm -f "$toneBPath"
    (($(date +%s) < launch + START_AFTER_S)) || fail "the program took until the show's start to come up"
fi

showDeadline=$((launch + START_AFTER_S + 10))
wait_for_log 'Starting show scheduled by scheduler Evening$' "$showDeadline" >/dev/null ||
    fail "the show did not start at $startAt"
wait_for_log 'Starting streaming scheduled by scheduler Evening$' "$showDeadline" >/dev/null ||
    fail "the station was not started with the show"
# The log's line numbers: the show first, then its station.
first_line() { grep -a -n -m 1 -E -- "$1" "$log" | cut -d: -f1; }
(($(first_line 'Starting show scheduled by scheduler Evening$') < $(first_line 'Starting streaming scheduled by scheduler Evening$'))) ||
    fail "the station was started before the show"

# The mount listed by icecast2, and the listener on it at once.
listed() {
    curl -s --noproxy '*' --max-time 1 "$statusUrl" | /usr/bin/python3 -c 'import json, sys
sources = json.load(sys.stdin)["icestats"].get("source", [])
sources = sources if isinstance(sources, list) else [sources]
sys.exit(0 if any(s.get("listenurl", "").endswith(sys.argv[1]) for s in sources) else 1)' "$mount"
}
for ((i = 0; i < ATTEMPTS; i++)); do
    listed && break
    sleep "$STEP_S"
done
listed || fail "icecast2 did not list $mount within $((ATTEMPTS / 10)) s of the show's start"
curl -s --noproxy '*' --max-time "$POLL_LIMIT_S" -o "$work/capture.mp3" "http://127.0.0.1:$icecastPort$mount" \
    2>"$work/listener.err" &
listener=$!

# status-json.xsl every 250 ms: each new title of the mount with the moment it was seen and the
# song "GET STATUS" answered then; "gone" once the mount is no longer listed.
/usr/bin/python3 - "$statusUrl" "$mount" "$boundPort" "$POLL_LIMIT_S" >"$work/titles.txt" 2>"$work/poller.err" <<'PY' &
import json, socket, sys, time, urllib.request
url, mount, port, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

# The song and the player channel's peak level that "GET STATUS" answers.
def status():
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.settimeout(5)
    client.sendto(b"GET STATUS", ("127.0.0.1", port))
    try:
        answer = json.loads(client.recv(65536))
        player = answer["mixer"]["player"]
        return answer["current"]["song"], max(player["levelPeakLeft"], player["levelPeakRight"])
    except (socket.timeout, ValueError, KeyError):
        return None, None

last, deadline = None, time.time() + limit
print(json.dumps({"at": time.time(), "started": True}), flush=True)
while time.time() < deadline:
    sources = json.load(opener.open(url, timeout=1))["icestats"].get("source", [])
    sources = sources if isinstance(sources, list) else [sources]
    mine = [s for s in sources if s.get("listenurl", "").endswith(mount)]
    if not mine:
        print(json.dumps({"at": time.time(), "gone": True}), flush=True)
        break
    title = mine[0].get("title")
    if title and title != last:
        last = title
        seenAt = time.time()
        song, peak = status()
        print(json.dumps({"at": seenAt, "title": title, "song": song, "playerPeak": peak}), flush=True)
    time.sleep(0.25)
PY
poller=$!

# The player during the show: Ctrl+P in the activated main window, then a photograph.
activate "$main"
xdotool key --clearmodifiers ctrl+p
player=$(find_window 'RAVIX Audio Player')
[[ -n $player ]] || fail "Ctrl+P opened no window titled \"RAVIX Audio Player\""
activate "$player"
# Taken once the second title is out: the show then crossfades, so both decks play.
for ((i = 0; i < ATTEMPTS; i++)); do
    (($(grep -c '"title"' "$work/titles.txt") >= 2)) && break
    sleep "$STEP_S"
done
import -window root "$output/$mode-player.png" || fail "no screenshot"

wait "$poller" || fail "the status poller failed: $(cat "$work/poller.err")"
wait "$listener"
poller=""
listener=""
grep -q '"gone"' "$work/titles.txt" || fail "the mount was still listed ${POLL_LIMIT_S} s after it appeared"
grep -a -q 'Stopping show scheduled by scheduler Evening end$' "$log" || fail "the stop entry did not run"
grep -a -q 'Stopping streaming scheduled by scheduler Evening end$' "$log" || fail "the stop entry left the station on"

# Both decks stopped: the player's channel falls silent (it was loud at every title, which
# show-on-air-capture.py checks).
player_peak() {
    ask "GET STATUS" | /usr/bin/python3 -c 'import json, sys
player = json.load(sys.stdin)["mixer"]["player"]
print(max(player["levelPeakLeft"], player["levelPeakRight"]))'
}
for ((i = 0; i < ATTEMPTS; i++)); do
    peak=$(player_peak)
    /usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < -90 else 1)' "${peak:-0}" && break
    sleep "$STEP_S"
done
((i < ATTEMPTS)) || fail "the player's channel still reads $peak dBFS after the stop"
[[ $(ask QUIT) == OK ]] || fail "QUIT was not answered OK"
for ((i = 0; i < ATTEMPTS * 3; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 30 s after QUIT"
wait "$pid"
status=$?
pid=""
((status == 0)) || fail "the program ended with exit code $status after QUIT"

ffmpeg -v error -i "$work/capture.mp3" -ac 1 -ar 48000 -c:a pcm_s16le "$work/capture.wav" ||
    fail "ffmpeg could not decode the capture"
cp "$work/capture.mp3" "$output/$mode-capture.mp3"
/usr/bin/python3 "$captureLevels" "$work/capture.wav" 440 660 880 >"$work/levels.txt" || fail "no levels"
cp "$work/levels.txt" "$output/$mode-levels.txt"
cp "$work/titles.txt" "$output/$mode-titles.txt"
grep -a 'New song was sent to the server: ' "$log" >"$work/sent.txt"

if [[ $mode == show ]]; then
    expected='Tone A,Tone B,Tone C,Tone A'
else
    expected='Tone A,Tone C,Tone A'
    grep -a -q -F "Could not open file: $toneBPath" "$log" || fail "no open failure naming $toneBPath in the log"
    boxes=$(grep -a '^RAVIXTEST ' "$work/child.out" | sed 's/^RAVIXTEST //' | /usr/bin/python3 -c 'import json, sys
print(",".join(e.get("title", "") for e in map(json.loads, sys.stdin) if e.get("event") == "dialog"))')
    [[ -z $boxes ]] || fail "the child reported boxes: $boxes"
fi
verdict=$(/usr/bin/python3 "$here/show-on-air-capture.py" "$work/levels.txt" "$work/titles.txt" "$work/sent.txt" \
    Test "$expected" 2>&1) || fail "$verdict"
echo "PASS: $mode: $verdict; screenshot $output/$mode-player.png"
