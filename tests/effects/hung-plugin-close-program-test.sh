#!/bin/bash
# Closing the real program while a VST3 plug-in of its rack never returns from its
# processing: the close waits at the rack for the block inside it, but the settings are
# saved before that wait. The close used to empty the rack first, so the kill that ended
# the stuck program took the settings and the show with it.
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
failLog=$work/inst/logs/RAVIX.log
readonly ini=$work/inst/RAVIX.ini
readonly hung=$work/hung

mkdir -p "$work/inst" "$work/rec"
write_closable_settings "$ini" "$work/rec"
cat >>"$ini" <<INI

[Vst3Fx]
plugins\\1\\slotId=0c5e5d0a-3f4b-4bb5-8d0e-6a9f1c2b7e41
plugins\\1\\pluginPath=$bundle
plugins\\1\\pluginClassUid=
plugins\\1\\isEnabled=true
plugins\\1\\editorVisible=false
plugins\\size=1
INI

step "start with a plug-in that gets stuck in its processing"
start_on_display "$work/ravix.out" RAVIX_TEST_PLUGIN_ACTION=hang-processing RAVIX_TEST_PLUGIN_HANG_FILE="$hung" \
    "$ravix" -d "$work/inst"
main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
for ((i = 0; i < ATTEMPTS; i++)); do
    [[ -f $hung ]] && break
    sleep "$STEP_S"
done
[[ -f $hung ]] || fail "the plug-in was not stuck within 30 s"
grep -q '^windowGeometry=@Rect(' "$ini" && fail "the settings file held a window geometry before the close"

step "SIGTERM"
kill -TERM "$pid" || fail "could not signal process $pid"
saved=""
for ((i = 0; i < ATTEMPTS; i++)); do
    grep -q '^windowGeometry=@Rect(' "$ini" && saved=1 && break
    sleep "$STEP_S"
done
[[ -n $saved ]] || fail "the close did not save the settings within 30 s"
grep -qx "plugins\\\\1\\\\pluginPath=$bundle" "$ini" || fail "the settings file lost the slot: $(grep plugins "$ini")"
echo "PASS: the close saved the settings while the plug-in stayed stuck"
