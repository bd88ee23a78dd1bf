#!/bin/bash
# Ending the real program with SIGTERM (a logout, a shutdown, a service manager) while it
# records FLAC: the close runs as for the remote QUIT, without a box, so the process ends with
# exit code 0, the FLAC file's STREAMINFO counts its samples, the settings file is saved and
# the log ends with the close and the destructor. The default action left a file whose header
# said 0 samples and no settings at all. The settings window is open and left incomplete (a
# song URL switched on without an address): its refusal box held the close, the program
# running on without its audio.
#
#   signal-program-test.sh STARTUP_TEST_EXECUTABLE
# The program is the start-up tests' child (the real start-up and main window).
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly child=${1:?start-up test executable}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=300 # bounded polls: 300 x 0.1 s
readonly STEP_S=0.1
readonly FLAC_CODEC=4

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
# shellcheck source=tests/main/recording-settings.sh
source "$(dirname "${BASH_SOURCE[0]}")/recording-settings.sh"
failLog=$work/inst/logs/RAVIX.log
readonly server=${RAVIX_JACK_DUPLEX_SERVER:?needs the JackServers fixture}

mkdir -p "$work/home" "$work/inst" "$work/rec"
write_recording_settings "terminated.flac" "$FLAC_CODEC"
printf '\n[SongUpdateSettings]\nupdateFromURL=true\n' >>"$work/inst/RAVIX.ini"

step "start recording FLAC at launch"
start_on_display "$work/child.out" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 \
    RAVIX_STARTUP_CHILD=1 RAVIX_TEST_QUIT_FILE="$work/never" "$child" -d "$work/inst"

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
flac=$work/rec/terminated.flac
recording=""
for ((i = 0; i < ATTEMPTS; i++)); do
    # Well past the header: the encoder has written audio.
    [[ -f $flac ]] && (($(stat -c %s "$flac") > 65536)) && recording=1 && break
    sleep "$STEP_S"
done
[[ -n $recording ]] || fail "the recording started at launch did not grow in $flac"

step "open the settings window, left incomplete"
open_settings_page 0

step "SIGTERM"
kill -TERM "$pid" || fail "could not signal process $pid"
for ((i = 0; i < ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 30 s after SIGTERM"
wait "$pid"
status=$?
pid=""
((status == 0)) || fail "the program ended with exit code $status after SIGTERM"

[[ -z $(child_event dialog) ]] || fail "the close showed a box: $(child_event dialog)"
samples=$(metaflac --show-total-samples "$flac") || fail "metaflac cannot read $flac"
((samples > 48000)) || fail "STREAMINFO counts $samples samples: the FLAC file was not finished"
flac --test --silent "$flac" || fail "the FLAC file does not decode"
grep -q '^windowGeometry=@Rect(' "$work/inst/RAVIX.ini" || fail "the close did not save the settings"
tail -n 30 "$failLog" | grep -q '| Main window closed$' || fail "the log does not end with the close"
tail -n 30 "$failLog" | grep -q '| MainWindow::~MainWindow$' || fail "the log does not end with the destructor"
echo "PASS: SIGTERM closed the program with exit code 0 and a finished FLAC file of $samples samples"
