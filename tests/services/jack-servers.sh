#!/bin/bash
# Starts and stops the JACK servers (dummy driver, no sound card needed) that the device
# tests open through PortAudio. CTest runs "start" as a fixture set-up and "stop" as its
# clean-up; both take a state folder in the build tree that keeps one pid file per server.
#
#   jack-servers.sh start STATE_DIR NAME:CAPTURE:PLAYBACK [NAME:CAPTURE:PLAYBACK ...]
#   jack-servers.sh stop STATE_DIR
#
# Servers start one after the other, each waiting until it answers. A server is stopped by
# its saved process id only, and its own files in /dev/shm go with it. The files every JACK
# server shares (the shm registry, the jack_db folder, the numbered segments) are removed only
# when no jackd at all is left, so a server another developer runs on this machine keeps them.
set -u

readonly RATE_HZ=48000
readonly PERIOD_FRAMES=${RAVIX_JACK_PERIOD_FRAMES:-1024}
readonly READY_TIMEOUT_S=${RAVIX_JACK_READY_TIMEOUT_S:-10}
readonly STOP_TIMEOUT_S=10
readonly POLL_S=0.1
readonly POLLS_PER_S=10

# RAVIX_JACK_REALTIME=1 runs the servers with real-time scheduling, as a broadcaster runs
# JACK, where this machine grants it; the device tests share the machine with other work and
# keep the default.
realtimeOption=--no-realtime
if [ "${RAVIX_JACK_REALTIME:-0}" = 1 ]; then
    if chrt -f 1 true 2>/dev/null; then
        realtimeOption=--realtime
    else
        echo "real-time scheduling is not allowed here: the JACK servers run without it" >&2
    fi
fi

export JACK_NO_AUDIO_RESERVATION=1
# The readiness probe must never start a server of its own under that name.
export JACK_NO_START_SERVER=1

usage() {
    echo "usage: $0 start STATE_DIR NAME:CAPTURE:PLAYBACK ... | stop STATE_DIR" >&2
    exit 2
}

# True when PID is a running (not zombie) jackd. Builtins only: this runs for every process
# on the machine, and a fork per process makes that take seconds.
is_jackd() {
    local pid=$1 comm stat state
    read -r comm 2>/dev/null <"/proc/$pid/comm" || return 1
    [ "$comm" = "jackd" ] || return 1
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
    state=${stat##*) }
    state=${state%% *}
    [ "$state" != "Z" ]
}

# True while PID has not exited; unlike is_jackd, also true before the child has run exec.
is_running() {
    local pid=$1 stat state
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
    state=${stat##*) }
    state=${state%% *}
    [ "$state" != "Z" ]
}

any_jackd_left() {
    local dir
    for dir in /proc/[0-9]*; do
        is_jackd "${dir#/proc/}" && return 0
    done
    return 1
}

# A server of this name whose pid file is gone (its build folder was wiped mid-run): the name
# carries this build tree's suffix, so it can only be one of ours.
stop_orphan_by_name() {
    local name=$1 dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        is_jackd "$pid" || continue
        if tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | grep -qxF -- "$name"; then
            echo "$pid $name" >"$stateDir/orphan.pid"
            stop_one "$stateDir/orphan.pid"
        fi
    done
}

remove_server_files() {
    local name=$1
    rm -rf "/dev/shm/jack_${name}_"* /dev/shm/jack_sem.*_"${name}"_* 2>/dev/null
}

remove_shared_files() {
    any_jackd_left && return 0
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_db-* 2>/dev/null
    rm -f /dev/shm/jack-[0-9]*-[0-9]* 2>/dev/null
}

# Stops the server of one pid file: TERM, a bounded wait, then KILL by the same id.
stop_one() {
    local pidFile=$1 pid name
    read -r pid name <"$pidFile" || { rm -f "$pidFile"; return 0; }
    if is_jackd "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        # jackd waits for its clients to go before it exits, which can take a few seconds.
        for _ in $(seq $((STOP_TIMEOUT_S * POLLS_PER_S))); do
            is_jackd "$pid" || break
            sleep "$POLL_S"
        done
        if is_jackd "$pid"; then
            echo "jackd $name ($pid) ignored TERM, killing it"
            kill -KILL "$pid" 2>/dev/null
            for _ in $(seq 50); do
                is_jackd "$pid" || break
                sleep "$POLL_S"
            done
        fi
    fi
    remove_server_files "$name"
    rm -f "$pidFile"
    echo "jackd $name stopped"
}

start_one() {
    local stateDir=$1 spec=$2 name capture playback pid
    IFS=: read -r name capture playback <<<"$spec"
    [ -n "$name" ] && [ -n "$capture" ] && [ -n "$playback" ] || usage
    local pidFile=$stateDir/$name.pid
    # A run that died before its clean-up left this server behind: end it first.
    [ -f "$pidFile" ] && stop_one "$pidFile"
    stop_orphan_by_name "$name"
    remove_server_files "$name"

    setsid jackd -n "$name" "$realtimeOption" -d dummy --rate "$RATE_HZ" --period "$PERIOD_FRAMES" \
        --capture "$capture" --playback "$playback" </dev/null >"$stateDir/$name.log" 2>&1 &
    pid=$!
    echo "$pid $name" >"$pidFile"

    for _ in $(seq $((READY_TIMEOUT_S * POLLS_PER_S))); do
        if ! is_running "$pid"; then
            echo "jackd $name exited during start-up:" >&2
            cat "$stateDir/$name.log" >&2
            rm -f "$pidFile"
            remove_server_files "$name"
            return 1
        fi
        if jack_lsp -s "$name" >/dev/null 2>&1; then
            echo "jackd $name ready (pid $pid, $capture capture, $playback playback, ${realtimeOption#--})"
            return 0
        fi
        sleep "$POLL_S"
    done
    echo "jackd $name did not answer within ${READY_TIMEOUT_S} s" >&2
    stop_one "$pidFile"
    return 1
}

stop_all() {
    local stateDir=$1 pidFile
    for pidFile in "$stateDir"/*.pid; do
        [ -e "$pidFile" ] || continue
        stop_one "$pidFile"
    done
    remove_shared_files
    return 0
}

[ $# -ge 2 ] || usage
command=$1
stateDir=$2
shift 2
mkdir -p "$stateDir" || exit 1

case "$command" in
start)
    [ $# -ge 1 ] || usage
    for spec in "$@"; do
        if ! start_one "$stateDir" "$spec"; then
            stop_all "$stateDir"
            exit 1
        fi
    done
    ;;
stop)
    stop_all "$stateDir"
    ;;
*)
    usage
    ;;
esac
