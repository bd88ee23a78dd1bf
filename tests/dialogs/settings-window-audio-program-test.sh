#!/bin/bash
# The Audio page in the real program on the shared test display, its input 1 on the JACK
# fixture's duplex server: Ctrl+, opens the window "RAVIX Settings" of the same process on the
# Audio page, photographed into the output folder, and the program's log reports no device
# that failed to start.
#
#   settings-window-audio-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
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
rm -f "$output/settings-window-audio.png"
# One server, so the start does not stop at the box that asks for a first one.
printf '[General]\nsettingsVersion=6\n\n[AudioSettings]\ninput1Name="[JACK Audio Connection Kit] system"\ninput1LeftChannelIndex=0\ninput1RightChannelIndex=1\ndefaultInputDeviceInitialized=true\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' \
    >"$work/inst/RAVIX.ini"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    JACK_DEFAULT_SERVER=${RAVIX_JACK_DUPLEX_SERVER:?needs the JackServers fixture} QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
grep -q 'stream for device \[JACK Audio Connection Kit\] system started' "$failLog" ||
    fail "input 1 did not start on the JACK server"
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
mapped=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool getwindowgeometry "$settings" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
    sleep "$STEP_S"
done
[[ -n $mapped ]] || fail "the settings window $settings was not mapped"
import -window root "$output/settings-window-audio.png" || fail "no screenshot"

if grep -q 'Failed to start' "$failLog"; then
    fail "the log reports a device that failed to start"
fi
echo "PASS: settings window $settings of process $pid on the Audio page, screenshot $output/settings-window-audio.png"
