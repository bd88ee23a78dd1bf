#!/bin/bash
# The Song protocol page in the real program on the shared test display, as a new user would
# reach it: Ctrl+, opens "RAVIX Settings", the keyboard moves the page list to the Song
# protocol page, Tab and Space tick "Write song protocol file", and "tab" typed into the
# delimiter field and left with Tab becomes "TAB". A screenshot goes into the output folder;
# the Close key then writes the instance's settings file, which must hold both values.
#
#   settings-song-protocol-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly SONG_PROTOCOL_ROW=4
# From the page list: the group's check box, then folder, "Choose", file name, song format
# and the delimiter field.
readonly TABS_TO_DELIMITER=5

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log
ini=$work/inst/RAVIX.ini

mkdir -p "$work/home" "$work/inst" "$work/recordings" "$output"
rm -f "$output/song-protocol-page.png"
write_closable_settings "$ini" "$work/recordings"
start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

open_settings_page "$SONG_PROTOCOL_ROW"
activate "$settings"
xdotool key --clearmodifiers Tab space
activate "$settings"
for ((tab = 0; tab < TABS_TO_DELIMITER; tab++)); do
    xdotool key --clearmodifiers Tab
done
activate "$settings"
xdotool key --clearmodifiers ctrl+a
xdotool type --clearmodifiers tab
xdotool key --clearmodifiers Tab
import -window root "$output/song-protocol-page.png" || fail "no screenshot"

activate "$settings"
xdotool key --clearmodifiers ctrl+w
written=""
for ((i = 0; i < ATTEMPTS; i++)); do
    /usr/bin/python3 - "$ini" <<'PY' && written=1 && break
import configparser, sys
ini = configparser.RawConfigParser()
ini.read(sys.argv[1])
group = ini["SongProtocolSettings"] if ini.has_section("SongProtocolSettings") else {}
sys.exit(0 if group.get("writeprotocolfile") == "true" and group.get("delimiter") == "TAB" else 1)
PY
    sleep "$STEP_S"
done
if [[ -z $written ]]; then
    fail "RAVIX.ini holds no writeProtocolFile=true and delimiter=TAB under [SongProtocolSettings]: $(sed -n '/^\[SongProtocolSettings\]/,/^\[/p' "$ini" | paste -sd ' ')"
fi
echo "PASS: the keyboard set the song protocol in process $pid, screenshot $output/song-protocol-page.png"
