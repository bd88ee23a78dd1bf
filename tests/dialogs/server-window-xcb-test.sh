#!/bin/bash
# The Server Manager opened from the real program: ServerWindowTest in the start-up tests'
# child mode brings up the main window on the shared test display and triggers its "Server
# Manager" action, with the answerer leaving the dialog open. A window of that process titled
# "RAVIX Server Manager" must appear; a screenshot of the screen goes into the output folder.
#
#   server-window-xcb-test.sh SERVER_WINDOW_TEST OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).
set -uo pipefail

readonly program=${1:?ServerWindowTest executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly POLL_ATTEMPTS=200 # bounded: 200 x 0.1 s
readonly POLL_STEP_S=0.1

# shellcheck source=tests/services/find-window.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/find-window.sh"

display=$(cat "${RAVIX_XVFB_DISPLAY_FILE:?needs the xvfb fixture}") || exit 1
export DISPLAY=$display
T=$(mktemp -d)
pid=""
finish() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    fi
    rm -rf "$T"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    tail -n 40 "$T/child.out" >&2 2>/dev/null
    exit 1
}

mkdir -p "$T/home" "$output"
rm -f "$output/server-manager.png"
HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_STATE_HOME=$T/home/.local/state \
    XDG_DATA_HOME=$T/home/.local/share XDG_CACHE_HOME=$T/home/.cache \
    QT_QPA_PLATFORM=xcb RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=ServerWindow \
    RAVIX_TEST_QUIT_FILE=$T/quit RAVIX_TEST_TRIGGER_ACTION=serverManagerAction \
    "$program" -d "$T/inst" >"$T/child.out" 2>&1 &
pid=$!

window=$(find_window "RAVIX Server Manager")
[[ -n $window ]] || fail "no window titled \"RAVIX Server Manager\" of process $pid within ${WINDOW_TIMEOUT_S} s"
grep -aq '^RAVIXTEST .*"modal":"ServerWindow"' "$T/child.out" ||
    fail "the Server Manager action did not leave the Server Manager as the modal window"

# The screen once the dialog has drawn something.
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    if import -window root "$T/shot.png" 2>/dev/null &&
        [[ $(identify -format '%k' "$T/shot.png" 2>/dev/null) -gt 1 ]]; then
        mv "$T/shot.png" "$output/server-manager.png"
        break
    fi
    sleep "$POLL_STEP_S"
done
[[ -f $output/server-manager.png ]] || fail "no screenshot of the screen"
if grep -aq '^RAVIXTEST .*"event":"dialog"' "$T/child.out"; then
    fail "a box came up in place of the Server Manager"
fi

touch "$T/quit"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$POLL_STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end once told to"
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "the program ended with $status"
echo "PASS: window $window, screenshot $output/server-manager.png"
