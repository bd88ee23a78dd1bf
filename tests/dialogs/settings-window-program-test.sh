#!/bin/bash
# The settings dialog in the real program on the shared test display: Ctrl+, in the main
# window opens the window "RAVIX Settings" of the same process. A screenshot of the display
# goes into the output folder for a person to look at. The platform's Close key (Ctrl+W here)
# then hides the dialog through its checked close, which logs "Settings window closed()".
#
#   settings-window-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/settings-window.png"
# The Debug log level lets the close's line into the log.
mkdir -p "$work/recordings"
write_closable_settings "$work/inst/RAVIX.ini" "$work/recordings"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
active=""
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ $(xdotool getactivewindow 2>/dev/null) == "$main" ]] && active=1 && break
    sleep "$STEP_S"
done
[[ -n $active ]] || fail "the main window did not become active"
xdotool key --clearmodifiers ctrl+comma

settings=$(find_window 'RAVIX Settings')
[[ -n $settings ]] || fail "Ctrl+, opened no window titled \"RAVIX Settings\" within ${WINDOW_TIMEOUT_S} s"
# The window is mapped once it has a size on the display.
mapped=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool getwindowgeometry "$settings" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
    sleep "$STEP_S"
done
[[ -n $mapped ]] || fail "the settings window $settings was not mapped"
import -window root "$output/settings-window.png" || fail "no screenshot"

xdotool windowactivate --sync "$settings" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+w
hidden=""
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ -z $(xdotool search --onlyvisible --all --pid "$pid" --name '^RAVIX Settings$' 2>/dev/null) ]] && hidden=1 && break
    sleep "$STEP_S"
done
if [[ -z $hidden ]]; then
    shown=$(xdotool search --onlyvisible --all --pid "$pid" --name . 2>/dev/null |
        while read -r window; do xdotool getwindowname "$window"; done | paste -sd '|')
    fail "the Close key left the settings window $settings open (windows shown: $shown)"
fi
closed=""
for ((i = 0; i < ATTEMPTS; i++)); do
    grep -q 'Settings window closed()' "$failLog" 2>/dev/null && closed=1 && break
    sleep "$STEP_S"
done
[[ -n $closed ]] || fail "no \"Settings window closed()\" in the log"
echo "PASS: settings window $settings of process $pid opened and closed, screenshot $output/settings-window.png"
