#!/bin/bash
# The Record page in the real program on the shared test display, as a new user reaches it
# with the keyboard: Ctrl+, opens "RAVIX Settings", the arrow keys choose "Record" in the page
# list, Tab reaches "Recordings folder", a folder is typed and left with Tab. The screenshot
# of the display goes into the output folder; the Close key (Ctrl+W) then closes the dialog,
# which writes the folder, with its trailing "/", into the instance's settings file.
#
#   settings-window-record-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
# From the page list: the page's scroll area, the encoder choice, its edit button, then the
# folder.
readonly TABS_TO_FOLDER=4

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/record-page.png"
write_closable_settings "$work/inst/RAVIX.ini" "$work/old"
start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

typed=$work/recordings/new
# Two rows down the page list to "Record".
open_settings_page 2
activate "$settings"
for ((i = 0; i < TABS_TO_FOLDER; i++)); do
    xdotool key --clearmodifiers Tab
done
activate "$settings"
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "$typed"
xdotool key --clearmodifiers Tab
import -window root "$output/record-page.png" || fail "no screenshot"

activate "$settings"
xdotool key --clearmodifiers ctrl+w
closed=""
for ((i = 0; i < ATTEMPTS; i++)); do
    grep -q 'Settings window closed()' "$failLog" 2>/dev/null && closed=1 && break
    sleep "$STEP_S"
done
[[ -n $closed ]] || fail "no \"Settings window closed()\" in the log"
stored=$(awk -F= '/^\[/ { group = $0 } group == "[RecordSettings]" && $1 == "folder" { print substr($0, 8) }' \
    "$work/inst/RAVIX.ini")
[[ $stored == "$typed/" ]] || fail "RAVIX.ini holds folder \"$stored\" under [RecordSettings], not \"$typed/\""
echo "PASS: the folder typed on the Record page was stored as $stored, screenshot $output/record-page.png"
