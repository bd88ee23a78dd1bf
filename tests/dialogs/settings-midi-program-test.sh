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
write_closable_settings "$work/inst/RAVIX.ini" "$work/recordings"
start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

open_settings_page "$MIDI_CONTROL_ROW"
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
