#!/bin/bash
# The MIDI Control page in the real program on the shared test display, as a new user would
# reach it: Ctrl+, opens "RAVIX Settings", the keyboard moves the page list to "MIDI Control",
# Tab reaches "Enable command" and Space ticks it. Without a MIDI device (PortMidi finds no
# sequencer here, so "None" is the only entry) a window titled "MIDI Control" of the same
# process asks for a device first. A screenshot of the display goes into the output folder.
#
#   settings-midi-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly MIDI_CONTROL_ROW=7
# From the page list: the device list, "Update device list", the command list, then the
# check box of "Enable command".
readonly TABS_TO_ENABLE=4

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

mkdir -p "$work/home" "$work/inst" "$work/recordings" "$output"
rm -f "$output/midi-control-page.png"
# One server, so the start does not stop at the box that asks for a first one; a recordings
# folder and file name, which the close requires.
printf '[General]\nsettingsVersion=6\n\n[RecordSettings]\nfolder=%s/\nfileName=rec_%%Y%%m%%d.mp3\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' \
    "$work/recordings" >"$work/inst/RAVIX.ini"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

# Activates the window and waits, bounded, until the display says it is active.
activate() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    local i
    for ((i = 0; i < ATTEMPTS; i++)); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]] && return 0
        sleep "$STEP_S"
    done
    fail "window $1 did not become active"
}

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
activate "$main"
xdotool key --clearmodifiers ctrl+comma

settings=$(find_window 'RAVIX Settings')
[[ -n $settings ]] || fail "Ctrl+, opened no window titled \"RAVIX Settings\" within ${WINDOW_TIMEOUT_S} s"
mapped=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool getwindowgeometry "$settings" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
    sleep "$STEP_S"
done
[[ -n $mapped ]] || fail "the settings window $settings was not mapped"

activate "$settings"
xdotool key --clearmodifiers Home
for ((row = 0; row < MIDI_CONTROL_ROW; row++)); do
    xdotool key --clearmodifiers Down
done
activate "$settings"
for ((tab = 0; tab < TABS_TO_ENABLE; tab++)); do
    xdotool key --clearmodifiers Tab
done
activate "$settings"
xdotool key --clearmodifiers space

warning=$(find_window 'MIDI Control')
[[ -n $warning ]] || fail "ticking \"Enable command\" without a device brought no window titled \"MIDI Control\""
import -window root "$output/midi-control-page.png" || fail "no screenshot"
activate "$warning"
xdotool key --clearmodifiers Return
echo "PASS: \"Enable command\" without a device warned in process $pid, screenshot $output/midi-control-page.png"
