#!/bin/bash
# Closing the real program through the window manager while it records: "wmctrl -c" asks
# openbox to close the main window, the box "Recording" comes up (screenshot into the output
# folder) and, answered "Yes, close RAVIX", the process ends with exit code 0, leaving a whole
# WAV file, the settings file saved and the log ending with the close and the destructor.
#
#   close-program-test.sh STARTUP_TEST_EXECUTABLE OUTPUT_FOLDER
# The program is the start-up tests' child (the real start-up and main window with a dialog
# answerer that clicks once the test creates the answer file).
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly child=${1:?start-up test executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=300 # bounded polls: 300 x 0.1 s
readonly STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
# shellcheck source=tests/main/recording-settings.sh
source "$(dirname "${BASH_SOURCE[0]}")/recording-settings.sh"
failLog=$work/inst/logs/RAVIX.log
readonly server=${RAVIX_JACK_DUPLEX_SERVER:?needs the JackServers fixture}

mkdir -p "$work/home" "$work/inst" "$work/rec" "$output"
rm -f "$output/close-recording-box.png"
write_recording_settings "closing.wav"

start_on_display "$work/child.out" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 \
    RAVIX_STARTUP_CHILD=1 RAVIX_TEST_QUIT_FILE="$work/never" RAVIX_TEST_ANSWER_FILE="$work/answer" \
    RAVIX_TEST_CLICK="Yes, close RAVIX" "$child" -d "$work/inst"

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
wav=$work/rec/closing.wav
recording=""
for ((i = 0; i < ATTEMPTS; i++)); do
    # More than a second of 16-bit stereo at 48000 Hz.
    [[ -f $wav ]] && (($(stat -c %s "$wav") > 192044)) && recording=1 && break
    sleep "$STEP_S"
done
[[ -n $recording ]] || fail "the recording started at launch did not grow in $wav"

wmctrl -i -c "$main" || fail "wmctrl could not ask to close window $main"
box=$(find_window 'Recording')
[[ -n $box ]] || fail "closing the window showed no box \"Recording\""
import -window root "$output/close-recording-box.png" || fail "no screenshot"
kill -0 "$pid" 2>/dev/null || fail "the program ended before the box was answered"
[[ -z $(child_event destroyed) ]] || fail "the window was destroyed before the box was answered"
touch "$work/answer"

for ((i = 0; i < ATTEMPTS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 30 s after the close was confirmed"
wait "$pid"
status=$?
pid=""
((status == 0)) || fail "the program ended with exit code $status"

dialog=$(child_event dialog)
[[ $dialog == *'"title": "Recording"'* ]] || fail "the first box was not \"Recording\": $dialog"
/usr/bin/python3 - "$wav" <<'PY' || fail "the recording is not a whole WAV file"
import struct, subprocess, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "no RIFF/WAVE header"
assert struct.unpack_from("<I", data, 4)[0] == len(data) - 8, "RIFF size is not the file size - 8"
offset = 12
while offset + 8 <= len(data):
    chunk, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
    if chunk == b"data":
        assert offset + 8 + size == len(data), "the data chunk does not end the file"
        frames = int(subprocess.run(["soxi", "-s", sys.argv[1]], capture_output=True, text=True, check=True).stdout)
        assert frames == size // 4 and frames > 48000, f"soxi counts {frames} frames, the chunk {size // 4}"
        sys.exit(0)
    offset += 8 + size + (size & 1)
sys.exit("no data chunk")
PY
grep -q '^windowGeometry=@Rect(' "$work/inst/RAVIX.ini" || fail "the close did not save the window geometry"
# The log's last lines: the close, then the destructor (the file log is closed after it).
tail -n 30 "$failLog" | grep -q '| Main window closed$' || fail "the log does not end with the close"
tail -n 30 "$failLog" | grep -q '| MainWindow::~MainWindow$' || fail "the log does not end with the destructor"
echo "PASS: closed by the window manager after the \"Recording\" box, screenshot $output/close-recording-box.png"
