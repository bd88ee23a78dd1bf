#!/bin/bash
# Installs what is missing, builds RAVIX and runs every test; the tests labelled as-nobody
# run a second time as an unprivileged user, since root passes every permission check.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ravix_install_missing || exit 1
ravix_configure || exit 1
ravix_build || exit 1

# The sanitizer builds compile while the tests run, at the lowest priority: most tests wait
# on real time (streams, devices, timers) and leave the cores idle, and a compiler at nice 19
# takes only what they leave. A build that fails here fails again, with its messages, when
# its stress script runs below.
sanitizerLog="$RAVIX_BUILD_DIR/sanitizer-builds.log"
(
    nice -n 19 bash "$RAVIX_ROOT/scripts/tsan-stress.sh" --build-only
    nice -n 19 bash "$RAVIX_ROOT/scripts/asan-stress.sh" --build-only
) >"$sanitizerLog" 2>&1 &
sanitizerBuilds=$!

status=0
(cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)") || status=1
# A JACK server that stopped answering hangs every test with a client on it, until the
# servers' watchdog starts it again; what the server's threads were doing is in its log.
jackStalled=0
jackWatchdogLog="$RAVIX_BUILD_DIR/tests/devices/jack-servers/watchdog.last.log"
if grep -q "did not answer" "$jackWatchdogLog" 2>/dev/null; then
    jackStalled=1
    echo "A JACK server stopped answering during the tests:"
    cat "$jackWatchdogLog"
    jackStallSummary=$(grep -vE '^(Thread|#)' "$jackWatchdogLog")
fi
if [ $status -ne 0 ]; then
    # The JACK client library has crashed in its own thread while a stream closed under heavy
    # load (the test servers run without real-time scheduling). When every failed test
    # crashed there, and nowhere in this program's code, they run once more, alone.
    failed=$(cut -d: -f2 "$RAVIX_BUILD_DIR/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sort)
    excused=$(/usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" --in-jack "$RAVIX_BUILD_DIR")
    # After a server stopped answering, the tests on the JACK servers that failed run once
    # more as well.
    if [ $jackStalled -eq 1 ]; then
        onJack=$(/usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" --on-jack "$RAVIX_BUILD_DIR")
        excused+=$'\n'$(comm -12 <(echo "$failed") <(echo "$onJack" | sort))
    fi
    excused=$(echo "$excused" | sed '/^$/d' | sort -u)
    if [ -n "$failed" ] && [ "$failed" = "$excused" ]; then
        /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR"
        echo "Failed on a JACK server that crashed or stopped answering, run once more: $(echo $failed)"
        (cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure -R "^($(echo $failed | tr ' ' '|'))\$") && status=0
    fi
fi
/usr/bin/python3 "$RAVIX_ROOT/scripts/run-as-nobody.py" "$RAVIX_BUILD_DIR" || status=1
wait "$sanitizerBuilds"
echo "Sanitizer builds finished (log: $sanitizerLog)"
bash "$RAVIX_ROOT/scripts/tsan-stress.sh" || status=1
bash "$RAVIX_ROOT/scripts/asan-stress.sh" || status=1
# Last, so that output cut to its head and tail still shows where a test crashed, and when a
# JACK server was restarted (its threads are printed above, after the suite).
[ $status -eq 0 ] || /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR"
[ $jackStalled -eq 0 ] || echo "$jackStallSummary"
exit $status
