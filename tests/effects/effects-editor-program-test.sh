#!/bin/bash
# A plug-in editor as a new user meets it in the real program on the shared test display: the
# program starts on a settings file with one ZamEQ2 slot whose editor was open at the last
# close, and the editor "ZamEQ2 - RAVIX VST3 Editor" comes back and draws; Ctrl+E shows "RAVIX
# Audio Effects" on its VST3 tab. Closed through its main window with
# the editor open, the program ends with exit code 0 and the settings file still holds the
# slot with its editor marked open. Screenshots of the editor and of the VST3 tab go into the
# output folder for a person to look at.
#
#   effects-editor-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=300 # bounded polls: 300 x 0.1 s
readonly STEP_S=0.1
readonly bundle=/usr/lib/vst3/ZamEQ2.vst3

if [[ ! -d $bundle ]]; then
    echo "SKIP: zam-plugins is not installed"
    exit 0
fi

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log
readonly ini=$work/inst/RAVIX.ini

# Whether a screenshot of the window shows more than one colour: an editor not drawn yet is
# one flat area.
draws() {
    import -window "$1" "$2" 2>/dev/null || return 1
    local colours
    colours=$(identify -format '%k' "$2" 2>/dev/null)
    [[ $colours =~ ^[0-9]+$ ]] && ((colours > 1))
}

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output"/effects-editor-*.png
# One server, so the start does not stop at the box that asks for a first one.
cat >"$ini" <<INI
[General]
settingsVersion=6

[StreamerServer]
1\\name=Local Icecast
1\\serverType=1
size=1

[Vst3Fx]
plugins\\1\\slotId=5b0c1bb4-8f3a-4d35-9c57-0e51a6d1f2a1
plugins\\1\\pluginPath=$bundle
plugins\\1\\pluginClassUid=
plugins\\1\\isEnabled=true
plugins\\1\\editorVisible=true
plugins\\size=1
INI

start_on_display "$work/ravix.out" "$ravix" -d "$work/inst"

editor=$(find_window 'ZamEQ2 - RAVIX VST3 Editor')
[[ -n $editor ]] || fail "no window \"ZamEQ2 - RAVIX VST3 Editor\" of process $pid within ${WINDOW_TIMEOUT_S} s"
drawn=""
for ((i = 0; i < ATTEMPTS; i++)); do
    draws "$editor" "$output/effects-editor-zameq2.png" && drawn=1 && break
    sleep "$STEP_S"
done
[[ -n $drawn ]] || fail "the editor window $editor stayed one flat colour"

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
activate "$main"
xdotool key --clearmodifiers ctrl+e
effects=$(find_window 'RAVIX Audio Effects')
[[ -n $effects ]] || fail "Ctrl+E opened no window titled \"RAVIX Audio Effects\" within ${WINDOW_TIMEOUT_S} s"
activate "$effects"
import -window "$effects" "$output/effects-editor-vst3-tab.png" || fail "no screenshot of the VST3 tab"
# The editor's title is the name the loaded rack slot reports, the name the row shows (the
# screenshot is there to see it): the program's log records no loads at its default level.

# Closed through the main window while the editor is still open.
kill -0 "$pid" 2>/dev/null || fail "the program ended before the close"
[[ -n $(search_windows --all --pid "$pid" --onlyvisible --name '^ZamEQ2 - RAVIX VST3 Editor$') ]] ||
    fail "the editor was no longer open before the close"
wmctrl -i -c "$main" || fail "wmctrl could not ask to close window $main"
for ((i = 0; i < ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 30 s after the close"
wait "$pid"
status=$?
pid=""
((status == 0)) || fail "the program ended with exit code $status"

grep -qx "plugins\\\\1\\\\pluginPath=$bundle" "$ini" || fail "the settings file lost the slot: $(grep plugins "$ini")"
grep -qx 'plugins\\1\\editorVisible=true' "$ini" ||
    fail "the settings file does not keep the editor open: $(grep plugins "$ini")"
grep -qx 'plugins\\size=1' "$ini" || fail "the settings file holds another rack: $(grep plugins "$ini")"
echo "PASS: editor $editor of process $pid came back and stayed recorded, screenshots in $output"
