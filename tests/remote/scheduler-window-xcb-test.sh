#!/bin/bash
# The Scheduler Manager as the operator meets it: the real main window (SchedulerWindowTest in
# the start-up tests' child mode) comes up on the shared test display and its "Scheduler
# Manager" tool bar action is triggered; the dialog must appear, found by the program's process
# id, at 685 x 816. A screenshot of the screen goes into the output folder; Ctrl+W must close the
# dialog and leave the settings file as it was. A second run does the same with the first entry
# turned into a "Start show" for selected stations with a show file of its own.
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
readonly TITLE_TEXT='RAVIX Scheduler Manager'

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/child.out

mkdir -p "$work/home" "$output"

# One run of the program: the Scheduler Manager opened, checked, photographed into the file
# named by the argument and closed with Ctrl+W; then the program is told to end.
run_manager() {
    local screenshot=$output/$1
    rm -f "$screenshot"
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
        XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
        QT_QPA_PLATFORM=xcb RAVIX_TEST_KEEP_PLATFORM=1 RAVIX_STARTUP_CHILD=1 RAVIX_TEST_LEAVE_ALONE=SchedulerWindow \
        RAVIX_TEST_QUIT_FILE=$work/quit RAVIX_TEST_TRIGGER_ACTION=schedulerAction \
        "$program" -d "$work/inst" >"$work/child.out" 2>&1 &
    pid=$!

    window=$(find_window "$TITLE_TEXT")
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
        import -window root "$screenshot" 2>/dev/null && break
        sleep "$POLL_STEP_S"
    done
    [[ -s $screenshot ]] || fail "no screenshot"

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
    rm -f "$work/quit"
}

run_manager scheduler-manager.png

# The first entry made a "Start show" for the selected stations with a show file of its own, as
# an operator would have saved it; the editor must come up for it the same way.
mkdir -p "$work/shows"
echo '{"tracks": []}' >"$work/shows/morning.rvs"
/usr/bin/python3 - "$ini" "$work/shows/morning.rvs" <<'PY' || fail "could not edit the settings file"
import re, sys
path, show = sys.argv[1], sys.argv[2]
values = {"schedulerAction": "4", "allStreamers": "false", "isEnabled": "true", "withStreaming": "true",
          "useSpecificShowFile": "true", "showFilePath": show}
section = None
out = []
for line in open(path, encoding="utf-8").read().split("\n"):
    if line.startswith("["):
        section = line
    match = re.match(r"1\\(\w+)=", line)
    if section == "[Scheduler]" and match and match.group(1) in values:
        line = "1\\%s=%s" % (match.group(1), values.pop(match.group(1)))
    out.append(line)
if values:
    sys.exit("keys not found: %s" % ", ".join(values))
open(path, "w", encoding="utf-8").write("\n".join(out))
PY
run_manager scheduler-manager-show.png
echo "PASS: window $window, $geometry, screenshots $output/scheduler-manager.png and scheduler-manager-show.png"
