#!/bin/bash
# The player window in the real program on the shared test display: Ctrl+P in the main window
# opens "RAVIX Audio Player", which is photographed, resized with xdotool and closed with
# Escape; its arrangement and geometry are then in the settings file. After the program was
# closed through its main window and started again, Ctrl+P shows the player at that size, and
# the log holds no complaint about the saved arrangement.
#
#   player-window-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
# Above the player's minimum size, inside the fixture's 1280 x 1024 screen with the frame.
readonly WIDTH=1240
readonly HEIGHT=960
readonly STALE='Stale or corrupted saved dock state detected'

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log
ini=$work/inst/RAVIX.ini

wait_until_active() {
    local window=$1 i
    for ((i = 0; i < ATTEMPTS; i++)); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$window" ]] && return 0
        sleep "$STEP_S"
    done
    return 1
}

# Polls until the window's size is the one given.
wait_for_size() {
    local window=$1 size=$2 i
    for ((i = 0; i < ATTEMPTS; i++)); do
        xdotool getwindowgeometry "$window" 2>/dev/null | grep -q "Geometry: $size\$" && return 0
        sleep "$STEP_S"
    done
    return 1
}

start_ravix() {
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
        XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
        QT_QPA_PLATFORM=xcb \
        "$ravix" -d "$work/inst" >>"$work/ravix.out" 2>&1 &
    pid=$!
}

# Ctrl+P in the activated main window; the player window's id.
open_player() {
    local main
    main=$(find_window 'RAVIX 1\.2\.2')
    [[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
    xdotool windowactivate --sync "$main" >/dev/null 2>&1
    wait_until_active "$main" || fail "the main window did not become active"
    xdotool key --clearmodifiers ctrl+p
    player=$(find_window 'RAVIX Audio Player')
    [[ -n $player ]] || fail "Ctrl+P opened no window titled \"RAVIX Audio Player\" within ${WINDOW_TIMEOUT_S} s"
    mainWindow=$main
}

# Escape in the activated player window closes it.
close_player() {
    local i
    xdotool windowactivate --sync "$player" >/dev/null 2>&1
    wait_until_active "$player" || fail "the player window did not become active for Escape"
    xdotool key --clearmodifiers Escape
    for ((i = 0; i < ATTEMPTS; i++)); do
        [[ -z $(xdotool search --all --onlyvisible --pid "$pid" --name '^RAVIX Audio Player$' 2>/dev/null) ]] && return 0
        sleep "$STEP_S"
    done
    fail "Escape did not close the player window"
}

# Alt+F4 through the window manager, as the operator closes it; the program then ends.
close_program() {
    local i
    xdotool windowactivate --sync "$mainWindow" >/dev/null 2>&1
    wait_until_active "$mainWindow" || fail "the main window did not become active for closing"
    xdotool key --clearmodifiers alt+F4
    for ((i = 0; i < ATTEMPTS * 3; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep "$STEP_S"
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end when its main window was closed"
    wait "$pid"
    pid=""
}

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/player-window.png"
# One server, so the start does not stop at the box that asks for a first one.
printf '[General]\nsettingsVersion=6\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' >"$ini"

start_ravix
open_player
wait_until_active "$player" || fail "the player window did not become active"
import -window root "$output/player-window.png" || fail "no screenshot"
xdotool windowsize --sync "$player" "$WIDTH" "$HEIGHT" >/dev/null 2>&1
wait_for_size "$player" "${WIDTH}x${HEIGHT}" || fail "the player window did not take ${WIDTH}x${HEIGHT}"
close_player
grep -q '^dockState=@ByteArray(.' "$ini" || fail "no Player/dockState in the settings file"
grep -q '^windowGeometry=@ByteArray(.' "$ini" || fail "no Player/windowGeometry in the settings file"
close_program

start_ravix
open_player
wait_for_size "$player" "${WIDTH}x${HEIGHT}" ||
    fail "the player came back as $(xdotool getwindowgeometry "$player" | grep Geometry), not ${WIDTH}x${HEIGHT}"
grep -q "$STALE" "$failLog" && fail "the saved arrangement was refused"
# The main window's close ends the program only once no other window is open.
close_player
close_program
echo "PASS: player window $player came back at ${WIDTH}x${HEIGHT}, screenshot $output/player-window.png"
