#!/bin/bash
# The RAVIX Link page in the real program on the shared test display, as a new user would
# reach it: Ctrl+, opens "RAVIX Settings", the keyboard moves the page list to the RAVIX Link
# page, and Tab and Space tick "Enable server" while the password is empty, which brings a
# window titled "Error". A screenshot goes into the output folder; Return closes the box and
# the Close key writes the instance's settings file, whose Link server must still be off.
#
#   settings-ravix-link-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly RAVIX_LINK_ROW=8

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log
ini=$work/inst/RAVIX.ini

mkdir -p "$work/home" "$work/inst" "$work/recordings" "$output"
rm -f "$output/ravix-link-page.png"
write_closable_settings "$ini" "$work/recordings"
start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

open_settings_page "$RAVIX_LINK_ROW"
activate "$settings"
xdotool key --clearmodifiers Tab space

box=$(find_window 'Error')
[[ -n $box ]] || fail "ticking \"Enable server\" without a password brought no window titled \"Error\""
import -window root "$output/ravix-link-page.png" || fail "no screenshot"
activate "$box"
xdotool key --clearmodifiers Return
gone=""
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ -z $(xdotool search --all --pid "$pid" --name '^Error$' 2>/dev/null) ]] && gone=1 && break
    sleep "$STEP_S"
done
[[ -n $gone ]] || fail "Return did not close the \"Error\" box"

activate "$settings"
xdotool key --clearmodifiers ctrl+w
written=""
for ((i = 0; i < ATTEMPTS; i++)); do
    /usr/bin/python3 - "$ini" <<'PY' && written=1 && break
import configparser, sys
ini = configparser.RawConfigParser()
ini.read(sys.argv[1])
group = ini["RavixLinkSettings"] if ini.has_section("RavixLinkSettings") else {}
sys.exit(0 if group.get("serverenabled") == "false" else 1)
PY
    sleep "$STEP_S"
done
if [[ -z $written ]]; then
    fail "RAVIX.ini holds no serverEnabled=false under [RavixLinkSettings]: $(sed -n '/^\[RavixLinkSettings\]/,/^\[/p' "$ini" | paste -sd ' ')"
fi
echo "PASS: the Link server stayed off without a password in process $pid, screenshot $output/ravix-link-page.png"
