#!/bin/bash
# The real relaunch for a new UI scale while a recording runs: the program (the start-up tests'
# child) sets the scale to 125 % as the settings dialog does, the box "Restart required" is
# answered "Restart now", the old process ends with exit code 0 without a close question, and
# the new one, started with exactly one "--relaunch" at the end of its command line, takes
# over the instance lock, shows its window (screenshot into the output folder) and quits by
# itself.
#
#   relaunch-program-test.sh STARTUP_TEST_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly child=${1:?start-up test executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=400 # bounded polls: 400 x 0.1 s
readonly STEP_S=0.1

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
# shellcheck source=tests/main/recording-settings.sh
source "$(dirname "${BASH_SOURCE[0]}")/recording-settings.sh"
failLog=$work/inst/logs/RAVIX.log
readonly server=${RAVIX_JACK_DUPLEX_SERVER:?needs the JackServers fixture}

mkdir -p "$work/home" "$work/inst" "$work/rec" "$output"
rm -f "$output/relaunched-window.png"
write_recording_settings "relaunch_%i.wav"

# Both processes quit 15 s after their window is exposed: the old one relaunches long before.
# The new one records too, so its own quit asks the close question.
start_on_display "$work/child.out" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 \
    RAVIX_STARTUP_CHILD=1 RAVIX_TEST_UI_SCALE=125 RAVIX_TEST_CLICK="Restart now|Yes, close RAVIX" \
    RAVIX_TEST_QUIT_AFTER_MS=15000 "$child" -d "$work/inst"
readonly old=$pid

# The relaunched process: another one of the child's executable on this instance folder.
relaunched() {
    /usr/bin/python3 - "$child" "$work/inst" "$old" <<'PY'
import os, sys
for entry in os.listdir("/proc"):
    if not entry.isdigit() or entry == sys.argv[3]:
        continue
    try:
        arguments = open(f"/proc/{entry}/cmdline", "rb").read().split(b"\0")[:-1]
    except OSError:
        continue
    # Also a fork that has not yet run the new program carries the old command line.
    if (arguments and os.fsdecode(arguments[0]) == sys.argv[1] and os.fsencode(sys.argv[2]) in arguments
            and b"--relaunch" in arguments):
        print(entry)
        break
PY
}

new=""
for ((i = 0; i < ATTEMPTS; i++)); do
    new=$(relaunched)
    [[ -n $new ]] && break
    sleep "$STEP_S"
done
[[ -n $new ]] || fail "no relaunched process within 40 s"
# Kept before the process can end: its command line as a list.
/usr/bin/python3 - "/proc/$new/cmdline" "$work/inst" >"$work/cmdline.txt" <<'PY' || fail "could not read the command line of $new: $(ps -o pid,ppid,stat,args -p "$new")"
import sys
print("\n".join(a.decode() for a in open(sys.argv[1], "rb").read().split(b"\0")[1:-1]))
PY

for ((i = 0; i < ATTEMPTS; i++)); do
    kill -0 "$old" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$old" 2>/dev/null && fail "the old process still runs 40 s after the relaunch"
wait "$old"
status=$?
pid=$new
((status == 0)) || fail "the old process ended with exit code $status"

printf -v expected '%s\n' -d "$work/inst" --relaunch
[[ "$(cat "$work/cmdline.txt")"$'\n' == "$expected" ]] ||
    fail "the relaunched command line is: $(tr '\n' ' ' <"$work/cmdline.txt")"

# The old process asked only the restart question: no close question while recording. (The
# relaunched one writes to the same output from its start, its boxes after its exposure.)
titles=$(sed -n '1,/"event":"destroyed"/p' "$work/child.out" | grep -a '^RAVIXTEST ' | sed 's/^RAVIXTEST //' |
    /usr/bin/python3 -c 'import json, sys
print(",".join(e["title"] for e in map(json.loads, sys.stdin) if e.get("event") == "dialog"))')
[[ $titles == "Restart required" ]] || fail "the boxes shown were: $titles"

# The lock flags of the "exposed" events so far, one a line.
exposures() {
    grep -a '^RAVIXTEST ' "$work/child.out" | sed 's/^RAVIXTEST //' |
        /usr/bin/python3 -c 'import json, sys
for e in map(json.loads, sys.stdin):
    if e.get("event") == "exposed":
        print(e.get("lockFileExists"))'
}
for ((i = 0; i < ATTEMPTS; i++)); do
    (($(exposures | wc -l) >= 2)) && break
    sleep "$STEP_S"
done
(($(exposures | wc -l) >= 2)) || fail "the relaunched window was not exposed"
[[ $(exposures | tail -n 1) == True ]] || fail "the relaunched program does not hold the instance lock"
window=$(find_window 'RAVIX 1\.2\.2')
[[ -n $window ]] || fail "no window of the relaunched process $new"
import -window root "$output/relaunched-window.png" || fail "no screenshot"

for ((i = 0; i < ATTEMPTS; i++)); do
    kill -0 "$new" 2>/dev/null || break
    sleep "$STEP_S"
done
kill -0 "$new" 2>/dev/null && fail "the relaunched program did not quit by itself"
pid=""
echo "PASS: relaunched as $new with \"$(tr '\n' ' ' <"$work/cmdline.txt")\", screenshot $output/relaunched-window.png"
