#!/bin/bash
# The Station Manager tried as a new user would: the real main window (StreamerWindowTest in
# the start-up tests' child mode) comes up on the shared test display with a settings file
# whose station "Studio" uses the second server and an encoder behind a WAV one, and its
# "Station Manager" action is triggered. In the dialog, found by the program's process id, a
# click on the server button must bring up the Server Manager on "Backup"; once that is closed
# with Escape, a click on the encoder button must bring up the Encoder Manager on "Opus Encoder
# (default)". A screenshot of each of the three windows goes into the output folder.
#
#   streamer-window-xcb-test.sh STREAMER_WINDOW_TEST OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).
set -uo pipefail

readonly program=${1:?StreamerWindowTest executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly POLL_ATTEMPTS=200 # bounded polls: 200 x 0.1 s
readonly POLL_STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/child.out

# The first event line of that name and window field, polled until it appears.
wait_manager_shown() {
    local name=$1 event=""
    for ((i = 0; i < POLL_ATTEMPTS; i++)); do
        event=$(grep -a '^RAVIXTEST ' "$work/child.out" | sed 's/^RAVIXTEST //' |
            /usr/bin/python3 -c 'import json, sys
for line in sys.stdin:
    event = json.loads(line)
    if event.get("event") == "managerShown" and event.get("window") == sys.argv[1]:
        print(event.get("current", ""))
        break' "$name")
        [[ -n $event ]] && break
        sleep "$POLL_STEP_S"
    done
    echo "$event"
}

# A screenshot of the window once something is drawn in it.
screenshot() {
    local window=$1 target=$2
    for ((i = 0; i < POLL_ATTEMPTS; i++)); do
        if import -window "$window" "$work/shot.png" 2>/dev/null &&
            [[ $(identify -format '%k' "$work/shot.png" 2>/dev/null) -gt 1 ]]; then
            mv "$work/shot.png" "$target"
            return 0
        fi
        sleep "$POLL_STEP_S"
    done
    return 1
}

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output"/station-manager.png "$output"/server-manager.png "$output"/encoder-manager.png
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
RAVIX_TEST_SEED_STATIONS=$work/inst/RAVIX.ini "$program" >"$work/child.out" 2>&1 ||
    fail "could not write the settings file"

QT_QPA_PLATFORM=xcb RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=StreamerWindow,ServerWindow,EncoderWindow \
    RAVIX_TEST_QUIT_FILE=$work/quit RAVIX_TEST_TRIGGER_ACTION=streamerManagerAction \
    RAVIX_TEST_REPORT_WIDGETS=openServerManagerButton,openEncoderManagerButton \
    "$program" -d "$work/inst" >"$work/child.out" 2>&1 &
pid=$!

window=$(find_window "RAVIX Station Manager")
[[ -n $window ]] || fail "no window titled \"RAVIX Station Manager\" of process $pid within ${WINDOW_TIMEOUT_S} s"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    triggered=$(child_event triggered)
    [[ -n $triggered ]] && break
    sleep "$POLL_STEP_S"
done
[[ -n $triggered ]] || fail "the child reported no triggered action"
read -r modal sx sy ex ey < <(/usr/bin/python3 -c 'import json, sys
event = json.loads(sys.argv[1])
widgets = event.get("widgets", {})
server = widgets.get("openServerManagerButton", [-1, -1])
encoder = widgets.get("openEncoderManagerButton", [-1, -1])
print(event.get("modal", "-"), server[0], server[1], encoder[0], encoder[1])' "$triggered")
[[ $modal == StreamerWindow ]] || fail "the action opened \"$modal\", not the Station Manager"
[[ $sx -ge 0 && $ex -ge 0 ]] || fail "no position of the manager buttons"
screenshot "$window" "$output/station-manager.png" || fail "no screenshot of the Station Manager"

xdotool mousemove --window "$window" "$sx" "$sy" click 1 || fail "xdotool could not click"
serverWindow=$(find_window "RAVIX Server Manager")
[[ -n $serverWindow ]] || fail "the server button opened no Server Manager"
shown=$(wait_manager_shown ServerWindow)
[[ $shown == Backup ]] || fail "the Server Manager shows \"$shown\", not the station's server \"Backup\""
screenshot "$serverWindow" "$output/server-manager.png" || fail "no screenshot of the Server Manager"

# The Server Manager is modal: it goes before the Station Manager takes the next click.
xdotool windowactivate --sync "$serverWindow" key Escape || fail "xdotool could not send Escape"
closed=""
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    if [[ -z $(xdotool search --all --onlyvisible --pid "$pid" --name '^RAVIX Server Manager$' 2>/dev/null) ]]; then
        closed=yes
        break
    fi
    sleep "$POLL_STEP_S"
done
[[ -n $closed ]] || fail "Escape did not close the Server Manager"

xdotool mousemove --window "$window" "$ex" "$ey" click 1 || fail "xdotool could not click"
encoderWindow=$(find_window "RAVIX Encoder Manager")
[[ -n $encoderWindow ]] || fail "the encoder button opened no Encoder Manager"
shown=$(wait_manager_shown EncoderWindow)
[[ $shown == "Opus Encoder (default)" ]] ||
    fail "the Encoder Manager shows \"$shown\", not the station's encoder \"Opus Encoder (default)\""
screenshot "$encoderWindow" "$output/encoder-manager.png" || fail "no screenshot of the Encoder Manager"

# The managers were left open for the user: no box came up in their place.
box=$(child_event dialog)
[[ -z $box ]] || fail "a box came up: $box"
touch "$work/quit"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$POLL_STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end once told to"
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "the program ended with $status"
echo "PASS: screenshots station-manager.png, server-manager.png and encoder-manager.png in $output"
