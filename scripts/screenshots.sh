#!/bin/bash
# Makes the screenshots of the documentation from the real program: RAVIX on a virtual X
# display of its own (Xvfb with openbox), with a private settings folder, a JACK server on the
# dummy driver carrying a tone into RAVIX's input, and a private icecast2 on 127.0.0.1. A
# station goes on air, two tracks are imported into the player's library and loaded onto the
# two decks, and each window is written as a PNG into docs/images/ (or the folder given).
#
#   scripts/screenshots.sh [OUTPUT_FOLDER]
#
# Run by hand, not by the tests. It needs a built build/ravix (scripts/run.sh builds it) and
# the packages xvfb, openbox, xdotool, imagemagick, icecast2, jackd2, sndfile-tools, sox and ffmpeg.
# Whatever it started is stopped again by process id, also when a step fails.
# RAVIX_SCREENSHOTS_ICECAST_PORT chooses icecast2's port (default: a free one).
set -uo pipefail

readonly ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SERVICES=$ROOT/tests/services
# shellcheck source=scripts/common.sh
source "$ROOT/scripts/common.sh"
readonly RAVIX=${RAVIX_BUILD_DIR:-$ROOT/build}/ravix
output=${1:-$ROOT/docs/images}
readonly WINDOW_TIMEOUT_S=30
readonly STEP_S=0.2

work=""
pid=""
tonePid=""
started_xvfb=""
started_jack=""
started_icecast=""

fail() {
    echo "screenshots.sh: $*" >&2
    if [[ -n $started_xvfb ]] && import -window root "${TMPDIR:-/tmp}/ravix-screenshots-failure.png" 2>/dev/null; then
        echo "The display at that moment: ${TMPDIR:-/tmp}/ravix-screenshots-failure.png" >&2
    fi
    if [[ -n $work && -f $work/inst/logs/RAVIX.log ]]; then
        echo "--- the end of RAVIX's log:" >&2
        tail -n 15 "$work/inst/logs/RAVIX.log" >&2
    fi
    exit 1
}

cleanup() {
    ravix_stop_pid "$pid"
    ravix_stop_pid "$tonePid"
    [[ -n $started_icecast ]] && bash "$SERVICES/stream-services.sh" stop "$work/icecast" >/dev/null 2>&1
    [[ -n $started_jack ]] && bash "$SERVICES/jack-servers.sh" stop "$work/jack" >/dev/null 2>&1
    [[ -n $started_xvfb ]] && bash "$SERVICES/xvfb.sh" stop "$work/xvfb" >/dev/null 2>&1
    [[ -n $work ]] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- What the run needs, checked before anything starts ----
missing=()
for tool in Xvfb openbox xdotool xprop xwininfo import convert icecast2 jackd jack_lsp jack_connect sndfile-jackplay sox ffmpeg curl openssl; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
((${#missing[@]} == 0)) || fail "missing: ${missing[*]} (Debian packages xvfb, openbox, xdotool, x11-utils, imagemagick, icecast2, jackd2, sndfile-tools, sox, ffmpeg, curl, openssl)"
[[ -x $RAVIX ]] || fail "no program at $RAVIX: build it first (scripts/run.sh --version builds it)"

port_is_free() {
    /usr/bin/python3 - "$1" <<'PY'
import socket, sys
probe = socket.socket()
try:
    probe.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
finally:
    probe.close()
PY
}

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

icecastPort=${RAVIX_SCREENSHOTS_ICECAST_PORT:-}
if [[ -n $icecastPort ]]; then
    [[ $icecastPort =~ ^[0-9]+$ ]] && ((icecastPort >= 1024 && icecastPort < 65535)) ||
        fail "RAVIX_SCREENSHOTS_ICECAST_PORT=$icecastPort is not a port from 1024 to 65534"
    port_is_free "$icecastPort" || fail "port $icecastPort for icecast2 is busy"
    port_is_free "$((icecastPort + 1))" || fail "port $((icecastPort + 1)) (icecast2's Shoutcast port) is busy"
fi

work=$(mktemp -d /tmp/ravix-screenshots.XXXXXX) || fail "no scratch folder"
mkdir -p "$work/inst" "$work/home" "$work/media" "$output" || fail "cannot create $output"
output=$(cd "$output" && pwd)

# ---- The services ----
echo "Starting Xvfb with openbox"
bash "$SERVICES/xvfb.sh" start "$work/xvfb" >"$work/xvfb.out" 2>&1 ||
    { cat "$work/xvfb.out" >&2; fail "no X display could be started (Xvfb found no free display number, or openbox did not start)"; }
started_xvfb=1
export DISPLAY=$(cat "$work/xvfb/display")

jackName=rvx-shots-$$
echo "Starting the JACK server $jackName (dummy driver)"
bash "$SERVICES/jack-servers.sh" start "$work/jack" "$jackName:2:2" >"$work/jack.out" 2>&1 ||
    { cat "$work/jack.out" >&2; fail "the JACK server did not start"; }
started_jack=1
export JACK_DEFAULT_SERVER=$jackName JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1

echo "Starting icecast2"
bash "$SERVICES/make-test-certificates.sh" "$work/certs" >/dev/null 2>&1 || fail "no certificate for icecast2's TLS port"
bash "$SERVICES/stream-services.sh" start "$work/icecast" icecast "$work/certs" $icecastPort >"$work/icecast.out" 2>&1 ||
    { cat "$work/icecast.out" >&2; fail "icecast2 did not start"; }
started_icecast=1
# shellcheck disable=SC1091
source "$work/icecast/service.env"

# ---- The audio: a tone for the input, two tracks for the decks ----
sox -n -r 48000 -c 2 "$work/media/tone.wav" synth 600 sine 440 sine 660 gain -12 2>/dev/null || fail "sox could not make the tone"
make_track() {
    local file=$1 title=$2 artist=$3 seconds=$4 expression=$5
    ffmpeg -nostdin -loglevel error -f lavfi -i "aevalsrc=$expression:s=44100:d=$seconds" -ac 2 \
        -metadata title="$title" -metadata artist="$artist" -c:a libmp3lame -b:a 128k "$file"
}
make_track "$work/media/morning.mp3" "Morning Show Intro" "The Test Tones" 95 \
    '0.3*sin(2*PI*220*t)*(0.55+0.45*sin(2*PI*0.7*t))+0.2*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*0.23*t))' &&
    make_track "$work/media/evening.mp3" "Evening Theme" "Studio Demo" 140 \
        '0.35*sin(2*PI*196*t)*(0.5+0.5*sin(2*PI*0.31*t))+0.15*sin(2*PI*392*t)*(0.6+0.4*sin(2*PI*1.1*t))' ||
    fail "ffmpeg could not make the tracks"

# ---- RAVIX with a settings folder of its own ----
commandPort=$(free_port)
cat >"$work/inst/RAVIX.ini" <<INI
[General]
settingsVersion=6

[AudioSettings]
input1Name=[JACK Audio Connection Kit] system
monitorName=[JACK Audio Connection Kit] system

[MiscSettings]
checkForUpdates=false

[NetworkControlSettings]
allowFrom=Local only
port=$commandPort

[StreamSettings]
startOnAppLaunch=true

[SongUpdateSettings]
updateFromRavixPlayer=true

[StreamerServer]
1\\name=Local Icecast
1\\address=127.0.0.1
1\\port=$ICECAST_PORT
1\\mountpoint=/live
1\\user=$ICECAST_SOURCE_USER
1\\password=$ICECAST_SOURCE_PASSWORD
1\\serverType=1
size=1

[Encoder]
1\\name=MP3 128
1\\codec=0
1\\bitRate=128
1\\sampleRate=48000
2\\name=Opus 96
2\\codec=3
size=2

[StreamerWidget]
1\\name=Radio Demo
1\\serverName=Local Icecast
1\\encoderName=MP3 128
size=1
INI

echo "Starting RAVIX on display $DISPLAY"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache XDG_MUSIC_DIR=$work/home/Music \
    QT_QPA_PLATFORM=xcb TZ=${TZ:-UTC} \
    "$RAVIX" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

# ---- Helpers for the windows ----
# Every X request is bounded, so a display that stops answering cannot hold the script.
xdotool() {
    timeout 20 xdotool "$@"
}

# The id of the program's mapped window whose whole title is the text (a regular expression),
# or nothing.
find_window() {
    local id
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null | head -n 1)
    [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
}

# Sets $window to the program's window with this title, waited for within WINDOW_TIMEOUT_S;
# the run fails without it. A box "Warning" that comes first (a manager opened while a station
# is on air says that its changes cannot be saved) is answered with its OK button.
wait_window() {
    local title=$1 deadline=$((SECONDS + WINDOW_TIMEOUT_S)) warning
    window=""
    while ((SECONDS < deadline)); do
        kill -0 "$pid" 2>/dev/null || fail "RAVIX ended while waiting for the window \"$title\""
        window=$(find_window "$title")
        [[ -n $window ]] && return 0
        warning=$(find_window Warning)
        if [[ -n $warning ]]; then
            activate "$warning"
            xdotool key --clearmodifiers Return
            wait_closed "$warning"
        fi
        sleep "$STEP_S"
    done
    fail "no window \"$title\" within ${WINDOW_TIMEOUT_S} s"
}

# Waits until the program's window with this id is gone.
wait_closed() {
    local id=$1 deadline=$((SECONDS + WINDOW_TIMEOUT_S))
    while ((SECONDS < deadline)); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
        sleep "$STEP_S"
    done
    fail "window $id did not close"
}

activate() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || fail "window $1 could not be activated"
}

# Clicks at X,Y inside the window (its own coordinates).
click() {
    xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
}

double_click() {
    xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1
}

# One window into OUTPUT/NAME.png, as a palette PNG: the windows use few colours, and that
# keeps the files small.
shoot() {
    local id=$1 name=$2
    [[ -n $id ]] || fail "no window for $name"
    # A frame for the paint that follows a change.
    sleep 0.5
    import -window "$id" "$work/shot.png" || fail "no screenshot of $name"
    convert "$work/shot.png" +dither -colors 256 -strip "PNG8:$output/$name.png" || fail "could not write $output/$name.png"
    echo "  $output/$name.png"
}

# One remote command to RAVIX's command port; prints the answer.
command_answer() {
    /usr/bin/python3 - "$commandPort" "$1" <<'PY'
import socket, sys
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe.settimeout(3)
probe.sendto(sys.argv[2].encode(), ("127.0.0.1", int(sys.argv[1])))
try:
    print(probe.recv(65535).decode())
except OSError:
    pass
PY
}

# ---- On air ----
wait_window 'RAVIX [0-9.]+'
main=$window
# A busy port moves the command server to the next free one; the log names the port taken.
deadline=$((SECONDS + WINDOW_TIMEOUT_S))
while ((SECONDS < deadline)); do
    bound=$(grep -o 'Network command server started on port [0-9]*' "$work/inst/logs/RAVIX.log" 2>/dev/null | tail -n 1)
    [[ -n $bound ]] && break
    sleep "$STEP_S"
done
[[ -n $bound ]] || fail "RAVIX's command server did not start"
commandPort=${bound##* }
echo "Waiting for the station to go on air"
deadline=$((SECONDS + WINDOW_TIMEOUT_S))
until command_answer "GET STATUS" | grep -q '"state":"online"'; do
    ((SECONDS < deadline)) || fail "the station did not go on air within ${WINDOW_TIMEOUT_S} s"
    sleep 0.5
done

# The tone into RAVIX's first two input ports, whatever they are named.
sndfile-jackplay -l 0 "$work/media/tone.wav" >"$work/jackplay.out" 2>&1 &
tonePid=$!
deadline=$((SECONDS + WINDOW_TIMEOUT_S))
until jack_lsp 2>/dev/null | grep -qx 'jackplay:out_2'; do
    ((SECONDS < deadline)) || fail "the tone player did not join the JACK server"
    sleep "$STEP_S"
done
mapfile -t inputs < <(jack_lsp -p 2>/dev/null | awk '/^RAVIX:/ { port = $0; next } port && /properties:.*input/ { print port } { port = "" }')
((${#inputs[@]} >= 2)) || fail "RAVIX has no two JACK input ports (found: ${inputs[*]:-none})"
jack_connect jackplay:out_1 "${inputs[0]}" && jack_connect jackplay:out_2 "${inputs[1]}" ||
    fail "could not connect the tone to ${inputs[0]} and ${inputs[1]}"

# ---- The player: two tracks imported, loaded onto the decks, deck A playing ----
echo "Loading the decks"
activate "$main"
xdotool key --clearmodifiers ctrl+p
wait_window 'RAVIX Audio Player'
player=$window
# The positions below are the player's first layout at this size.
xdotool windowsize --sync "$player" 1270 980 >/dev/null 2>&1
activate "$player"
click "$player" 61 934
sleep 0.5
xdotool key Down Return
wait_window 'Import Audio Files'
dialog=$window
activate "$dialog"
xdotool type --delay 5 "\"$work/media/morning.mp3\" \"$work/media/evening.mp3\""
xdotool key Return
deadline=$((SECONDS + WINDOW_TIMEOUT_S))
until [[ $(/usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True).execute("select count(*) from tracks").fetchone()[0])' \
    "$work/inst/ravix_library.db" 2>/dev/null) == 2 ]]; do
    ((SECONDS < deadline)) || fail "the two tracks were not imported"
    sleep 0.5
done
# The table is filled once the import's summary is shown.
sleep 2
activate "$player"
double_click "$player" 185 828
sleep 1.5
double_click "$player" 185 864
sleep 1.5
click "$player" 170 933
click "$player" 390 933
sleep 0.5
# Deck A's play button.
click "$player" 119 295
sleep 4
shoot "$player" player

# ---- The main window and the windows it opens ----
activate "$main"
shoot "$main" main-window

open_from_menu() {
    local menuIndex=$1 itemIndex=$2 title=$3 keys=()
    activate "$main"
    xdotool key --clearmodifiers alt
    sleep 0.3
    for ((i = 0; i < menuIndex; i++)); do keys+=(Right); done
    keys+=(Down)
    for ((i = 0; i < itemIndex; i++)); do keys+=(Down); done
    xdotool key "${keys[@]}" Return
    wait_window "$title"
}

close_window() {
    activate "$1"
    xdotool key --clearmodifiers Escape
    wait_closed "$1"
}

echo "The windows:"
open_from_menu 1 0 'RAVIX Settings'
settings=$window
activate "$settings"
pages=(audio stream record song-update song-protocol audio-player network-control midi-control ravix-link notifications security misc)
for ((i = 0; i < ${#pages[@]}; i++)); do
    click "$settings" 60 $((20 + 17 * i))
    shoot "$settings" "settings-${pages[i]}"
done
close_window "$settings"

open_from_menu 1 1 'RAVIX Station Manager'
stations=$window
shoot "$stations" station-manager
close_window "$stations"
open_from_menu 1 2 'RAVIX Server Manager'
servers=$window
shoot "$servers" server-manager
close_window "$servers"
open_from_menu 1 3 'RAVIX Encoder Manager'
encoders=$window
shoot "$encoders" encoder-manager
close_window "$encoders"

open_from_menu 2 0 'RAVIX Audio Effects'
effects=$window
shoot "$effects" effects
close_window "$effects"
open_from_menu 2 1 'RAVIX Mixer'
mixer=$window
shoot "$mixer" mixer
close_window "$mixer"

# The scheduler from its tool bar button, the third one.
activate "$main"
click "$main" 227 56
wait_window 'RAVIX Scheduler Manager'
scheduler=$window
shoot "$scheduler" scheduler
close_window "$scheduler"

# ---- Done: RAVIX closes as on the remote "QUIT", the services stop at exit ----
[[ $(command_answer QUIT) == OK ]] || fail "RAVIX did not take the command QUIT"
deadline=$((SECONDS + WINDOW_TIMEOUT_S))
while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "RAVIX did not end after QUIT"
    # The show list the script filled is not kept: "Discard", the button after "Save".
    question=$(find_window 'Unsaved Show Changes')
    if [[ -n $question ]]; then
        activate "$question"
        xdotool key --clearmodifiers Tab space
        wait_closed "$question"
    fi
    sleep "$STEP_S"
done
wait "$pid"
pid=""
echo "Screenshots written to $output"
