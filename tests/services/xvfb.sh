#!/bin/bash
# Starts or stops a virtual X display with the openbox window manager for tests that need the
# xcb platform. The X server picks a free display number itself (-displayfd) and listens on
# no TCP port; the number goes to STATE_DIR/display as ":N". Both are stopped by process id.
#
#   xvfb.sh start STATE_DIR
#   xvfb.sh stop STATE_DIR
set -uo pipefail

# Bounded waits of 25 s: a loaded two-core machine has taken over 10 s to bring the display
# and its window manager up.
readonly ATTEMPTS=250      # 250 x 0.1 s
readonly STEP_S=0.1

command=${1:?start or stop}
state_dir=${2:?state folder}

stop_pid() {
    local pid_file=$1
    [[ -f $pid_file ]] || return 0
    local pid
    pid=$(<"$pid_file")
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        for ((i = 0; i < ATTEMPTS; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep "$STEP_S"
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$pid_file"
}

case $command in
start)
    # A run that was cut short may have left its servers behind.
    stop_pid "$state_dir/openbox.pid"
    stop_pid "$state_dir/xvfb.pid"
    rm -rf "$state_dir"
    mkdir -p "$state_dir/home"

    # Detached with every output in files: CTest waits for the pipes of a fixture to close.
    setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
        3>"$state_dir/displayfd" </dev/null >"$state_dir/xvfb.log" 2>&1 &
    echo $! >"$state_dir/xvfb.pid"
    number=""
    for ((i = 0; i < ATTEMPTS; i++)); do
        number=$(tr -dc '0-9' <"$state_dir/displayfd" 2>/dev/null)
        [[ -n $number ]] && break
        kill -0 "$(<"$state_dir/xvfb.pid")" 2>/dev/null || break
        sleep "$STEP_S"
    done
    if [[ -z $number ]]; then
        echo "Xvfb did not start:" >&2
        cat "$state_dir/xvfb.log" >&2
        stop_pid "$state_dir/xvfb.pid"
        exit 1
    fi

    HOME="$state_dir/home" DISPLAY=":$number" setsid openbox --sm-disable \
        </dev/null >"$state_dir/openbox.log" 2>&1 &
    echo $! >"$state_dir/openbox.pid"
    # The window manager is ready once it has put its EWMH check window on the root; tests
    # that read the window list or activate windows rely on that.
    ready=""
    for ((i = 0; i < ATTEMPTS; i++)); do
        if xprop -display ":$number" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'; then
            ready=1
            break
        fi
        kill -0 "$(<"$state_dir/openbox.pid")" 2>/dev/null || break
        sleep "$STEP_S"
    done
    if [[ -z $ready ]]; then
        echo "openbox did not start:" >&2
        cat "$state_dir/openbox.log" >&2
        stop_pid "$state_dir/openbox.pid"
        stop_pid "$state_dir/xvfb.pid"
        exit 1
    fi
    echo ":$number" >"$state_dir/display"
    echo "Xvfb with openbox on display :$number"
    ;;
stop)
    stop_pid "$state_dir/openbox.pid"
    stop_pid "$state_dir/xvfb.pid"
    rm -rf "$state_dir"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
