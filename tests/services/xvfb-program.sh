# Sourced by the shell tests that drive a program on the xvfb fixture's display: exports the
# display, makes the scratch folder $work (removed at exit, together with the program whose
# process id the test puts into $pid) and gives the helpers below. Set $failLog to the file
# whose end a failure shows.
#
# A test that runs past RAVIX_TEST_BUDGET_S seconds fails with the last step it announced
# through `step` and the program's threads: CTest's own time-out kills a test silently. The
# shell takes the signal only once the command it waits for has ended (at most a window's
# time-out, 30 s), so the budget stays that much below the time-out: 85 s against its 120.
#
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), RAVIX_TEST_BUDGET_S.

display=$(cat "${RAVIX_XVFB_DISPLAY_FILE:?needs the xvfb fixture}") || exit 1
export DISPLAY=$display
work=$(mktemp -d)
pid=""
failLog=""
stepText="start"
budgetS=${RAVIX_TEST_BUDGET_S:-85}

# Every X request is bounded, so the budget's signal is taken within that time too.
# windowactivate --sync alone waits up to 15 s for the window manager.
xdotool() {
    timeout 20 xdotool "$@"
}

# Announces what the test does next, with the seconds since it started.
step() {
    stepText=$*
    printf '[%3d s] %s\n' "$SECONDS" "$*"
}

# shellcheck source=tests/services/process-threads.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-threads.sh"

# The threads of the program under test: what a program that stopped answering waits for.
program_threads() {
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
    echo "Threads of process $pid:" >&2
    process_threads "$pid" >&2
}

watchdog=""
cleanup() {
    [[ -n $watchdog ]] && kill "$watchdog" 2>/dev/null
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        # A program that does not end on its own within 10 s ends anyway.
        local i
        for ((i = 0; i < 100; i++)); do
            [[ $(ps -o stat= -p "$pid" 2>/dev/null) == [^Z]* ]] || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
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

on_budget_spent() {
    trap - USR1
    echo "FAIL: no end within ${budgetS} s; last step: $stepText" >&2
    program_threads
    fail "ran out of time"
}
trap on_budget_spent USR1
# Checks each second that the test still runs, so it never signals a process that took over
# the test's number after CTest killed it.
(
    for ((s = 0; s < budgetS; s++)); do
        sleep 1
        kill -0 $$ 2>/dev/null || exit 0
    done
    kill -USR1 $$ 2>/dev/null
) >/dev/null 2>&1 &
watchdog=$!

# shellcheck source=tests/services/find-window.sh
source "$(dirname "${BASH_SOURCE[0]}")/find-window.sh"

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

# Starts the program on the display with a home of its own below $work, its output into the
# file named first; leading NAME=value words go into its environment. Sets $pid.
start_on_display() {
    local out=$1
    shift
    mkdir -p "$work/home"
    env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" QT_QPA_PLATFORM=xcb \
        "$@" >"$out" 2>&1 &
    pid=$!
}

# Writes the settings file FILE for a program that starts without a question and may close:
# one server, or the start asks for a first one, and a record folder (FOLDER) and file name,
# which the close requires; at debug level.
write_closable_settings() {
    printf '[General]\nsettingsVersion=6\n\n[MiscSettings]\nlogLevel=4\n\n[RecordSettings]\nfolder=%s/\nfileName=rec_%%Y%%m%%d.mp3\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' \
        "$2" >"$1"
}

# Activates the window and waits, bounded, until the display says it is the active one;
# returns 1 when it did not become active.
try_activate() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    local i
    for ((i = 0; i < ${ATTEMPTS:-100}; i++)); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]] && return 0
        sleep "${STEP_S:-0.1}"
    done
    return 1
}

activate() {
    try_activate "$1" || fail "window $1 did not become active"
}

# From the program's main window, Ctrl+, opens "RAVIX Settings"; once it is mapped and active,
# the page list (which has the focus) goes to its first row and that many rows down. Sets
# $settings to the dialog's window.
open_settings_page() {
    local rows=$1 main i mapped=""
    main=$(find_window 'RAVIX 1\.2\.2')
    [[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S:-30} s"
    activate "$main"
    xdotool key --clearmodifiers ctrl+comma
    settings=$(find_window 'RAVIX Settings')
    [[ -n $settings ]] || fail "Ctrl+, opened no window titled \"RAVIX Settings\" within ${WINDOW_TIMEOUT_S:-30} s"
    for ((i = 0; i < ${ATTEMPTS:-100}; i++)); do
        xdotool getwindowgeometry "$settings" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
        sleep "${STEP_S:-0.1}"
    done
    [[ -n $mapped ]] || fail "the settings window $settings was not mapped"
    activate "$settings"
    xdotool key --clearmodifiers Home
    for ((i = 0; i < rows; i++)); do
        xdotool key --clearmodifiers Down
    done
}
