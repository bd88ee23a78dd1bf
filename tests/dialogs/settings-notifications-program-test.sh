#!/bin/bash
# The Notifications page in the real program on the shared test display, as a new user reaches
# it with the keyboard: Ctrl+, opens "RAVIX Settings", the arrow keys choose "Notifications" in
# the page list, Tab reaches the mail port, "65536" is typed and left with Tab, which brings a
# window titled "Invalid Port". The screenshot of the display goes into the output folder;
# Return closes the box, the Close key (Ctrl+W) the dialog, and the instance's settings file
# still holds the default port.
#
#   settings-notifications-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly ROWS_TO_NOTIFICATIONS=9
# From the page list: the tab bar, the tab's scroll area, the mail server, then the port.
readonly TABS_TO_PORT=4

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/notifications-page.png"
write_closable_settings "$work/inst/RAVIX.ini" "$work/rec"
start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

open_settings_page "$ROWS_TO_NOTIFICATIONS"
activate "$settings"
for ((i = 0; i < TABS_TO_PORT; i++)); do
    xdotool key --clearmodifiers Tab
done
activate "$settings"
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "65536"
xdotool key --clearmodifiers Tab

box=$(find_window 'Invalid Port')
[[ -n $box ]] || fail "leaving the port \"65536\" brought no window titled \"Invalid Port\""
import -window root "$output/notifications-page.png" || fail "no screenshot"
activate "$box"
xdotool key --clearmodifiers Return
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ -z $(xdotool search --all --pid "$pid" --name '^Invalid Port$' 2>/dev/null) ]] && break
    sleep "$STEP_S"
done

activate "$settings"
xdotool key --clearmodifiers ctrl+w
closed=""
for ((i = 0; i < ATTEMPTS; i++)); do
    grep -q 'Settings window closed()' "$failLog" 2>/dev/null && closed=1 && break
    sleep "$STEP_S"
done
[[ -n $closed ]] || fail "no \"Settings window closed()\" in the log"
stored=$(awk -F= '/^\[/ { group = $0 } group == "[NotificationSettings]" && $1 == "mailPort" { print $2 }' \
    "$work/inst/RAVIX.ini")
[[ $stored == 25 ]] || fail "RAVIX.ini holds mailPort \"$stored\" under [NotificationSettings], not 25"
echo "PASS: the port 65536 was refused and mailPort=25 kept, screenshot $output/notifications-page.png"
