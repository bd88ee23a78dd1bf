#!/bin/bash
# The Encoder Manager tried as a new user would: the real main window (EncoderWindowTest in the
# start-up tests' child mode) comes up on the shared test display and its "Encoder Manager"
# action is triggered; the dialog must appear, found by the program's process id, and a mouse
# click on the AAC codec button must show the AAC page. Screenshots of the MP3 and the AAC page
# go into the output folder for a person to look at.
#
#   encoder-window-xcb-test.sh ENCODER_WINDOW_TEST OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).
set -uo pipefail

readonly program=${1:?EncoderWindowTest executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly POLL_ATTEMPTS=200 # bounded polls: 200 x 0.1 s
readonly POLL_STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/child.out

# A screenshot of the window once something is drawn in it and it differs from the given
# picture (none: any drawn picture will do).
screenshot_after() {
    local window=$1 target=$2 previous=${3:-}
    for ((i = 0; i < POLL_ATTEMPTS; i++)); do
        if import -window "$window" "$work/shot.png" 2>/dev/null &&
            [[ $(identify -format '%k' "$work/shot.png" 2>/dev/null) -gt 1 ]] &&
            { [[ -z $previous ]] || ! cmp -s "$work/shot.png" "$previous"; }; then
            mv "$work/shot.png" "$target"
            return 0
        fi
        sleep "$POLL_STEP_S"
    done
    return 1
}

mkdir -p "$work/home" "$output"
rm -f "$output/encoder-manager-mp3.png" "$output/encoder-manager-aac.png"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=EncoderWindow \
    RAVIX_TEST_QUIT_FILE=$work/quit RAVIX_TEST_TRIGGER_ACTION=encoderManagerAction \
    RAVIX_TEST_REPORT_WIDGETS=aacRadioButton \
    "$program" -d "$work/inst" >"$work/child.out" 2>&1 &
pid=$!

window=$(find_window "RAVIX Encoder Manager")
[[ -n $window ]] || fail "no window titled \"RAVIX Encoder Manager\" of process $pid within ${WINDOW_TIMEOUT_S} s"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    triggered=$(child_event triggered)
    [[ -n $triggered ]] && break
    sleep "$POLL_STEP_S"
done
[[ -n $triggered ]] || fail "the child reported no triggered action"
read -r modal x y < <(/usr/bin/python3 -c 'import json, sys
event = json.loads(sys.argv[1])
centre = event.get("widgets", {}).get("aacRadioButton", [-1, -1])
print(event.get("modal", "-"), centre[0], centre[1])' "$triggered")
[[ $modal == EncoderWindow ]] || fail "the action opened \"$modal\", not the Encoder Manager"
[[ $x -ge 0 && $y -ge 0 ]] || fail "no position of the AAC button"

screenshot_after "$window" "$output/encoder-manager-mp3.png" || fail "no screenshot of the MP3 page"
xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "xdotool could not click"
screenshot_after "$window" "$output/encoder-manager-aac.png" "$output/encoder-manager-mp3.png" ||
    fail "the AAC page did not show after the click"

# The dialog was left open for the user: no box came up in its place.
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
echo "PASS: window $window, screenshots $output/encoder-manager-mp3.png and $output/encoder-manager-aac.png"
