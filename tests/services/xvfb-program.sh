# Sourced by the shell tests that drive a program on the xvfb fixture's display: exports the
# display, makes the scratch folder $work (removed at exit, together with the program whose
# process id the test puts into $pid) and gives the helpers below. Set $failLog to the file
# whose end a failure shows.
#
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display).

display=$(cat "${RAVIX_XVFB_DISPLAY_FILE:?needs the xvfb fixture}") || exit 1
export DISPLAY=$display
work=$(mktemp -d)
pid=""
failLog=""
cleanup() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -n $failLog && -f $failLog ]] && tail -n 40 "$failLog" >&2
    exit 1
}

# The program's window whose whole title is the text, waited for within the time-out.
find_window() {
    # Asked again until the time-out: a search can come back empty while windows of other
    # tests on the shared display come and go.
    local deadline=$((SECONDS + ${WINDOW_TIMEOUT_S:-30})) id
    while ((SECONDS < deadline)); do
        id=$(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null | head -n 1)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 0
}

# The first event line of that name from a test child writing to $work/child.out, as JSON;
# empty while there is none.
child_event() {
    grep -a "^RAVIXTEST " "$work/child.out" | sed 's/^RAVIXTEST //' |
        /usr/bin/python3 -c 'import json, sys
for line in sys.stdin:
    event = json.loads(line)
    if event.get("event") == sys.argv[1]:
        print(json.dumps(event))
        break' "$1"
}
