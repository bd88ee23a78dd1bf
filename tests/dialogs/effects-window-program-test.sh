#!/bin/bash
# The effects dialog as a new user meets it in the real program on the shared test display:
# Ctrl+E in the main window opens "RAVIX Audio Effects", and Ctrl+Tab switches its tabs. Both
# windows are found by the program's process id; a screenshot of each tab ("Built-in" with its
# meters first, the dialog's first page, then VST3) goes into the output folder for a person to
# look at.
#
#   effects-window-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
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

# Polls until the window of the given id is the active one.
wait_until_active() {
    local window=$1 i
    for ((i = 0; i < ATTEMPTS; i++)); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$window" ]] && return 0
        sleep "$STEP_S"
    done
    return 1
}

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output"/effects-*.png
# One server, so the start does not stop at the box that asks for a first one.
cat >"$work/inst/RAVIX.ini" <<'INI'
[General]
settingsVersion=6

[StreamerServer]
1\name=Local Icecast
1\serverType=1
size=1
INI
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
wait_until_active "$main" || fail "the main window did not become active"
xdotool key --clearmodifiers ctrl+e

effects=$(find_window 'RAVIX Audio Effects')
[[ -n $effects ]] || fail "Ctrl+E opened no window titled \"RAVIX Audio Effects\" within ${WINDOW_TIMEOUT_S} s"
wait_until_active "$effects" || fail "the effects window did not become active"
import -window "$effects" "$output/effects-built-in.png" || fail "no screenshot of the Built-in tab"

# The tab widget takes Ctrl+Tab while the focus is inside it, as it is on opening.
xdotool key --clearmodifiers ctrl+Tab
switched=""
for ((i = 0; i < ATTEMPTS; i++)); do
    import -window "$effects" "$output/effects-vst3.png" || fail "no screenshot of the VST3 tab"
    # Pixels, not bytes: the files carry their creation time.
    differing=$(compare -metric AE "$output/effects-built-in.png" "$output/effects-vst3.png" null: 2>&1)
    if [[ $differing =~ ^[0-9]+$ ]] && ((differing > 0)); then
        switched=1
        break
    fi
    sleep "$STEP_S"
done
[[ -n $switched ]] || fail "Ctrl+Tab did not change the effects window"
echo "PASS: effects window $effects of process $pid, screenshots in $output"
