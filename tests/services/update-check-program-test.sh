#!/bin/bash
# The update check of the real program on the shared test display: with checkForUpdates set and
# the update server address of a folder on the web test server whose version document lists
# 1.3.0 and 1.4.0, "ravix -d INSTANCE" asks once for the document with its user agent and shows
# the window "Update Available"; Escape closes it, and the program then ends through its main
# window. A screenshot of the display goes into the output folder for a person to look at.
#
#   update-check-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), RAVIX_WEB_TEST_DIR (the web
# test server's folder).
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

state=${RAVIX_WEB_TEST_DIR:?needs the web test server}/state
port=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["http"])' "$state/ports.json") ||
    fail "no port of the web test server"
folder=update-program-$$
trap 'cleanup; rm -rf "$state/files/$folder"' EXIT
mkdir -p "$state/files/$folder" "$work/home" "$work/inst" "$output"
rm -f "$output/update-available.png"
printf '%s' '{"versions": [{"version": "1.3.0", "changes": ["A", "B"]}, {"version": "1.4.0", "changes": ["C"]}]}' \
    >"$state/files/$folder/currentVersion.json"
# One server, so the start does not stop at the box that asks for a first one.
printf '[General]\nsettingsVersion=6\n\n[MiscSettings]\ncheckForUpdates=true\nupdateServerUrl=http://127.0.0.1:%s/%s\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' \
    "$port" "$folder" >"$work/inst/RAVIX.ini"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

dialog=$(find_window 'Update Available')
[[ -n $dialog ]] || fail "no window titled \"Update Available\" of process $pid within ${WINDOW_TIMEOUT_S} s"
mapped=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool getwindowgeometry "$dialog" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
    sleep "$STEP_S"
done
[[ -n $mapped ]] || fail "the update dialog $dialog was not mapped"
import -window root "$output/update-available.png" || fail "no screenshot"

# The server's own record: one GET of the document, with the program's user agent.
requests=$(/usr/bin/python3 -c 'import json, sys
count = 0
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    if sys.argv[2] in record["path"]:
        headers = dict(record["headers"])
        ok = (record["method"] == "GET" and record["path"] == "/" + sys.argv[2] + "/currentVersion.json"
              and headers.get("User-Agent") == "RAVIX 1.2.2")
        count += 1 if ok else 100
print(count)' "$state/requests.jsonl" "$folder")
[[ $requests == 1 ]] || fail "expected one GET of /$folder/currentVersion.json by \"RAVIX 1.2.2\", the log says $requests"

xdotool windowactivate --sync "$dialog" >/dev/null 2>&1
active=""
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ $(xdotool getactivewindow 2>/dev/null) == "$dialog" ]] && active=1 && break
    sleep "$STEP_S"
done
[[ -n $active ]] || fail "the update dialog did not become active"
xdotool key --clearmodifiers Escape
# The dialog's own window is looked for: once it had gone, the search by title alone went on
# reporting the main window here (xdotool 3.20160805).
gone=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool search --onlyvisible --pid "$pid" --name '^Update Available$' 2>/dev/null | grep -qx "$dialog" ||
        { gone=1; break; }
    sleep "$STEP_S"
done
[[ -n $gone ]] || fail "Escape did not close the update dialog"

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
active=""
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ $(xdotool getactivewindow 2>/dev/null) == "$main" ]] && active=1 && break
    sleep "$STEP_S"
done
[[ -n $active ]] || fail "the main window did not become active"
# The window manager's close, as the operator's title bar button.
xdotool key --clearmodifiers alt+F4
ended=""
for ((i = 0; i < 3 * ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep "$STEP_S"
done
[[ -n $ended ]] || fail "closing the main window did not end process $pid"
wait "$pid"
status=$?
[[ $status == 0 ]] || fail "the program ended with status $status"
pid=""
echo "PASS: update dialog $dialog of the program, screenshot $output/update-available.png"
