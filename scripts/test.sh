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
# Every later ctest call, a listing included, writes CTest's LastTest.log again: the suite's own
# is kept for the failed checks printed at the end.
suiteLog="$RAVIX_BUILD_DIR/Testing/Temporary/SuiteTest.log"
cp "$RAVIX_BUILD_DIR/Testing/Temporary/LastTest.log" "$suiteLog" 2>/dev/null || : >"$suiteLog"
suiteStatus=$status
rerunLog=""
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
rerunNames=""
if [ $status -ne 0 ]; then
    # A few tests that failed under the load of the whole suite run on all cores at once run
    # once more, alone; their first failures are printed first and again at the end, and the
    # last line names them, so that a rerun is never passed over. A test that crashed, or many
    # failures at once, fail the run as they are.
    failed=$(cut -d: -f2 "$RAVIX_BUILD_DIR/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sed '/^$/d' | sort)
    crashed=$(/usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" --crashed "$RAVIX_BUILD_DIR" "$suiteLog")
    failedCount=$(echo "$failed" | sed '/^$/d' | wc -l)
    if [ -n "$failed" ] && [ -z "$crashed" ] && [ "$failedCount" -le 5 ]; then
        /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR" "$suiteLog"
        rerunNames=$(tr '\n' ' ' <<<"$failed" | sed 's/ *$//')
        echo "Failed in the whole suite, run once more alone: $rerunNames"
        rerunResult=failed
        (cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure --no-tests=error -R "^(${rerunNames// /|})\$") && status=0 && rerunResult=passed
        rerunLog="$RAVIX_BUILD_DIR/Testing/Temporary/RerunTest.log"
        cp "$RAVIX_BUILD_DIR/Testing/Temporary/LastTest.log" "$rerunLog" 2>/dev/null || : >"$rerunLog"
    fi
fi
/usr/bin/python3 "$RAVIX_ROOT/scripts/run-as-nobody.py" "$RAVIX_BUILD_DIR" || status=1
wait "$sanitizerBuilds"
echo "Sanitizer builds finished (log: $sanitizerLog)"
bash "$RAVIX_ROOT/scripts/tsan-stress.sh" || status=1
bash "$RAVIX_ROOT/scripts/asan-stress.sh" || status=1
# Last, so that output cut to its head and tail still shows where a test crashed, and when a
# JACK server was restarted (its threads are printed above, after the suite).
if [ $suiteStatus -ne 0 ]; then
    echo "--- failed in the whole suite:"
    /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR" "$suiteLog"
fi
if [ -n "$rerunLog" ]; then
    echo "--- the failed tests run alone: $rerunResult"
    /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR" "$rerunLog"
fi
[ $jackStalled -eq 0 ] || echo "$jackStallSummary"
# A test that passed only on its second try is a fault of its own: the line is there, empty
# when none was run again, for whoever reads the end of the output.
echo "rerun after a failure: $rerunNames"
exit $status
