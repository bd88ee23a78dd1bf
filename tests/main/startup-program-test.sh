#!/bin/bash
# The real program comes up on the shared test display: "ravix -d INSTANCE" shows its window,
# titled with the version, writes the start line and the microphone status into the instance's
# log and creates its settings file. The window is found by the program's process id; a
# screenshot of the display goes into the output folder for a person to look at.
#
#   startup-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30

# shellcheck source=tests/services/find-window.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/find-window.sh"

fail() {
    echo "FAIL: $*" >&2
    [[ -f $work/inst/logs/RAVIX.log ]] && tail -n 40 "$work/inst/logs/RAVIX.log" >&2
    exit 1
}

display=$(cat "${RAVIX_XVFB_DISPLAY_FILE:?needs the xvfb fixture}") || exit 1
export DISPLAY=$display
work=$(mktemp -d)
pid=""
cleanup() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$output"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

window=$(find_window "RAVIX 1\.2\.2")
[[ -n $window ]] || fail "no window titled \"RAVIX 1.2.2\" of process $pid within ${WINDOW_TIMEOUT_S} s"
title=$(xdotool getwindowname "$window")
[[ $title == "RAVIX 1.2.2" ]] || fail "window title is \"$title\""
import -window root "$output/ravix-window.png" || fail "no screenshot"

log=$work/inst/logs/RAVIX.log
grep -Eq '\|   Info   \| [^|]* \| Starting RAVIX 1\.2\.2 at [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$log" ||
    fail "no start line in $log"
grep -q 'Microphone Permission Status: Granted' "$log" || fail "no microphone status in $log"
grep -qx 'settingsVersion=6' "$work/inst/RAVIX.ini" || fail "no settingsVersion=6 in the settings file"
echo "PASS: window $window \"$title\", screenshot $output/ravix-window.png"
