#!/bin/bash
# The connection test in the real program on the shared test display: ServerWindowConnectionTest
# in the start-up tests' child mode opens the Server Manager from the main window's action, on a
# settings file naming an Icecast server of the icecast2 fixture, and clicks its test button.
# The child answers boxes only once the answer file exists, so the window "Connection
# successful" of that process stays up for its screenshot; then the box is answered and the
# program told to end.
#
#   server-window-connection-xcb-test.sh SERVER_WINDOW_CONNECTION_TEST OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), RAVIX_ICECAST_ENV (the
# icecast2 fixture's state).
set -uo pipefail

readonly program=${1:?ServerWindowConnectionTest executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly POLL_ATTEMPTS=200 # bounded: 200 x 0.1 s
readonly POLL_STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/child.out

port=$(sed -n 's/^ICECAST_PORT=//p' "${RAVIX_ICECAST_ENV:?needs the icecast fixture}")
password=$(sed -n 's/^ICECAST_SOURCE_PASSWORD=//p' "$RAVIX_ICECAST_ENV")
[[ -n $port && -n $password ]] || fail "no port or password in $RAVIX_ICECAST_ENV"

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/connection-successful.png"
cat >"$work/inst/RAVIX.ini" <<INI
[General]
settingsVersion=6

[StreamerServer]
1\\name=Fixture Icecast
1\\serverType=1
1\\address=127.0.0.1
1\\port=$port
1\\user=source
1\\password=$password
1\\mountpoint=/xcb-connection-test
size=1
INI
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=ServerWindow \
    RAVIX_TEST_QUIT_FILE=$work/quit RAVIX_TEST_ANSWER_FILE=$work/answer \
    RAVIX_TEST_TRIGGER_ACTION=serverManagerAction RAVIX_TEST_CLICK_WIDGET=testConnectionButton \
    "$program" -d "$work/inst" >"$work/child.out" 2>&1 &
pid=$!

manager=$(find_window 'RAVIX Server Manager')
[[ -n $manager ]] || fail "no window titled \"RAVIX Server Manager\" of process $pid within ${WINDOW_TIMEOUT_S} s"
triggered=""
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    triggered=$(child_event triggered)
    [[ -n $triggered ]] && break
    sleep "$POLL_STEP_S"
done
[[ -n $triggered ]] || fail "the child reported no triggered action"
modal=$(/usr/bin/python3 -c 'import json, sys
print(json.loads(sys.argv[1]).get("modal", "-"))' "$triggered")
[[ $modal == ServerWindow ]] || fail "the action opened \"$modal\", not the Server Manager"

box=$(find_window 'Connection successful')
[[ -n $box ]] || fail "no window titled \"Connection successful\" of process $pid within ${WINDOW_TIMEOUT_S} s"
shot=""
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    if import -window root "$work/shot.png" 2>/dev/null &&
        [[ $(identify -format '%k' "$work/shot.png" 2>/dev/null) -gt 1 ]]; then
        mv "$work/shot.png" "$output/connection-successful.png"
        shot=1
        break
    fi
    sleep "$POLL_STEP_S"
done
[[ -n $shot ]] || fail "no screenshot of the screen"
[[ -z $(child_event dialog) ]] || fail "the box was answered before the answer file existed"

touch "$work/answer"
answered=""
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    answered=$(child_event dialog)
    [[ -n $answered ]] && break
    sleep "$POLL_STEP_S"
done
[[ -n $answered ]] || fail "the box was not answered once the answer file existed"
/usr/bin/python3 -c 'import json, sys
event = json.loads(sys.argv[1])
sys.exit(0 if event.get("title") == "Connection successful"
         and event.get("text") == "Success!\n\nConnection to server established.\n\n" else 1)' "$answered" ||
    fail "the answered box was not the success box: $answered"

touch "$work/quit"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$POLL_STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end once told to"
childPid=$pid
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "the program ended with $status"
echo "PASS: box $box of process $childPid, screenshot $output/connection-successful.png"
