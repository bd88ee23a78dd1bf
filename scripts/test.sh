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
if ! (cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)"); then
    status=1
    # The JACK client library has crashed in its own thread while a stream closed under heavy
    # load (the test servers run without real-time scheduling). When every failed test
    # crashed there, and nowhere in this program's code, they run once more, alone.
    failed=$(cut -d: -f2 "$RAVIX_BUILD_DIR/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sort)
    inJack=$(/usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" --in-jack "$RAVIX_BUILD_DIR" | sort)
    if [ -n "$failed" ] && [ "$failed" = "$inJack" ]; then
        /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR"
        echo "Crashed inside libjack, run once more: $(echo $failed)"
        (cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure -R "^($(echo $failed | tr ' ' '|'))\$") && status=0
    fi
fi
/usr/bin/python3 "$RAVIX_ROOT/scripts/run-as-nobody.py" "$RAVIX_BUILD_DIR" || status=1
wait "$sanitizerBuilds"
echo "Sanitizer builds finished (log: $sanitizerLog)"
bash "$RAVIX_ROOT/scripts/tsan-stress.sh" || status=1
bash "$RAVIX_ROOT/scripts/asan-stress.sh" || status=1
# Last, so that output cut to its head and tail still shows where a test crashed.
[ $status -eq 0 ] || /usr/bin/python3 "$RAVIX_ROOT/scripts/crash-stacks.py" "$RAVIX_BUILD_DIR"
exit $status
