#!/bin/bash
# The Scheduler Manager as the operator meets it: the real main window (SchedulerWindowTest in
# the start-up tests' child mode) comes up on the shared test display and its "Scheduler
# Manager" tool bar action is triggered; the dialog must appear, found by the program's process
# id, at 685 x 816. A screenshot of the screen goes into the output folder; Ctrl+W must close the
# dialog and leave the settings file as it was.
#
#   scheduler-window-xcb-test.sh SCHEDULER_WINDOW_TEST OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).
set -uo pipefail

readonly program=${1:?SchedulerWindowTest executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly POLL_ATTEMPTS=200 # bounded polls: 200 x 0.1 s
readonly POLL_STEP_S=0.1
readonly TITLE='^RAVIX Scheduler Manager$'

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/child.out

mkdir -p "$work/home" "$output"
rm -f "$output/scheduler-manager.png"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb RAVIX_TEST_KEEP_PLATFORM=1 RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=SchedulerWindow \
    RAVIX_TEST_QUIT_FILE=$work/quit RAVIX_TEST_TRIGGER_ACTION=schedulerAction \
    "$program" -d "$work/inst" >"$work/child.out" 2>&1 &
pid=$!

# --all: the process id and the name must both match; --sync waits for the window itself;
# timeout bounds the wait.
window=$(timeout "$WINDOW_TIMEOUT_S" xdotool search --all --sync --pid "$pid" --name "$TITLE" 2>/dev/null |
    head -n 1)
[[ -n $window ]] || fail "no window titled \"RAVIX Scheduler Manager\" of process $pid within ${WINDOW_TIMEOUT_S} s"
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    triggered=$(child_event triggered)
    [[ -n $triggered ]] && break
    sleep "$POLL_STEP_S"
done
[[ -n $triggered ]] || fail "the child reported no triggered action"
modal=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("modal", "-"))' "$triggered")
[[ $modal == SchedulerWindow ]] || fail "the action opened \"$modal\", not the Scheduler Manager"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[[ $geometry == 685x816 ]] || fail "the dialog measures $geometry, not 685x816"

ini=$(find "$work" -name 'RAVIX.ini' | head -n 1)
[[ -n $ini ]] || fail "no settings file was written"
cp "$ini" "$work/before.ini"

for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    import -window root "$output/scheduler-manager.png" 2>/dev/null && break
    sleep "$POLL_STEP_S"
done
[[ -s $output/scheduler-manager.png ]] || fail "no screenshot"

xdotool windowactivate --sync "$window" || fail "could not activate the dialog"
xdotool key ctrl+w || fail "xdotool could not send Ctrl+W"
closed=""
for ((i = 0; i < POLL_ATTEMPTS; i++)); do
    if [[ -z $(xdotool search --all --onlyvisible --pid "$pid" --name "$TITLE" 2>/dev/null) ]]; then
        closed=yes
        break
    fi
    sleep "$POLL_STEP_S"
done
[[ -n $closed ]] || fail "Ctrl+W did not close the dialog"
cmp "$work/before.ini" "$ini" || fail "closing without Save changed the settings file"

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
echo "PASS: window $window, $geometry, screenshot $output/scheduler-manager.png"
