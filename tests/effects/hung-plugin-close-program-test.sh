#!/bin/bash
# Closing the real program while a VST3 plug-in of its rack never returns, from its
# processing or from the state the close asks it for: the close waits on the plug-in, but the
# settings are saved before it does. The close used to save them after the plug-in's state and
# the emptying of the rack, so the kill that ended the stuck program took the settings and the
# show with it.
#
#   hung-plugin-close-program-test.sh RAVIX_EXECUTABLE TEST_PLUGIN_BUNDLE
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly bundle=${2:?test plug-in bundle}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=300 # bounded polls: 300 x 0.1 s
readonly STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"

# Waits, bounded, until the file exists.
wait_for_file() {
    local i
    for ((i = 0; i < ATTEMPTS; i++)); do
        [[ -e $1 ]] && return 0
        sleep "$STEP_S"
    done
    return 1
}

# Waits, bounded, until the settings file holds the geometry only the close writes.
wait_for_saved_settings() {
    local i
    for ((i = 0; i < ATTEMPTS; i++)); do
        grep -q '^windowGeometry=@Rect(' "$1" && return 0
        sleep "$STEP_S"
    done
    return 1
}

# One program whose plug-in takes the test plug-in's action ACTION once it is running.
close_with_stuck_plugin() {
    local action=$1
    local folder=$work/$action
    local ini=$folder/inst/RAVIX.ini
    failLog=$folder/inst/logs/RAVIX.log
    mkdir -p "$folder/inst" "$folder/rec"
    write_closable_settings "$ini" "$folder/rec"
    cat >>"$ini" <<INI

[Vst3Fx]
plugins\\1\\slotId=0c5e5d0a-3f4b-4bb5-8d0e-6a9f1c2b7e41
plugins\\1\\pluginPath=$bundle
plugins\\1\\pluginClassUid=
plugins\\1\\isEnabled=true
plugins\\1\\editorVisible=false
plugins\\size=1
INI

    step "$action: start"
    start_on_display "$folder/ravix.out" RAVIX_TEST_PLUGIN_ACTION="$action" \
        RAVIX_TEST_PLUGIN_STARTED_FILE="$folder/started" "$ravix" -d "$folder/inst"
    [[ -n $(find_window 'RAVIX 1\.2\.2') ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
    wait_for_file "$folder/started" || fail "$action: the plug-in did not run 20 blocks within 30 s"
    grep -q '^windowGeometry=@Rect(' "$ini" && fail "$action: the settings held a window geometry before the close"

    step "$action: SIGTERM"
    kill -TERM "$pid" || fail "could not signal process $pid"
    wait_for_saved_settings "$ini" || fail "$action: the close did not save the settings within 30 s"
    grep -qx "plugins\\\\1\\\\pluginPath=$bundle" "$ini" ||
        fail "$action: the settings file lost the slot: $(grep plugins "$ini")"

    # The stuck program ends as an operator would end it.
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
}

close_with_stuck_plugin hang-processing
close_with_stuck_plugin hang-get-state
echo "PASS: the close saved the settings while the plug-in stayed stuck"
