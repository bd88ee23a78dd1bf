#!/bin/bash
# Starts and stops the JACK servers (dummy driver, no sound card needed) that the device
# tests open through PortAudio. CTest runs "start" as a fixture set-up and "stop" as its
# clean-up; both take a state folder in the build tree that keeps one pid file per server.
#
#   jack-servers.sh start STATE_DIR NAME:CAPTURE:PLAYBACK [NAME:CAPTURE:PLAYBACK ...]
#   jack-servers.sh stop STATE_DIR
#   (jack-servers.sh watch STATE_DIR NAME:CAPTURE:PLAYBACK ... is the watchdog, started by start)
#
# Servers start one after the other, each waiting until it answers. A server is stopped by
# its saved process id only, and its own files in /dev/shm go with it. The files every JACK
# server shares (the shm registry, the jack_db folder, the numbered segments) are removed only
# when no jackd at all is left, so a server another developer runs on this machine keeps them.
#
# A watchdog beside the servers asks each of them for its ports every few seconds. A server
# that stops answering (or has died) would hang every later test that opens a client on it,
# until each one's time-out: the watchdog writes the server's threads to its log, stops it and
# starts it again under the same name, so one test at most pays for it. Its log is printed
# when the servers stop, and kept as watchdog.last.log.
set -u
# shellcheck source=tests/services/process-threads.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-threads.sh"

readonly RATE_HZ=48000
readonly PERIOD_FRAMES=${RAVIX_JACK_PERIOD_FRAMES:-1024}
readonly READY_TIMEOUT_S=${RAVIX_JACK_READY_TIMEOUT_S:-30}
# Per server, within the fixture's own time-out for both.
readonly PLACE_WAIT_S=60
readonly STOP_TIMEOUT_S=10
readonly POLL_S=0.1
readonly POLLS_PER_S=10
readonly WATCH_INTERVAL_S=${RAVIX_JACK_WATCH_INTERVAL_S:-5}
# A busy two-core machine answers jack_lsp within a second; two looks in a row without an
# answer within this bound are a server that no longer serves its clients.
readonly WATCH_PROBE_TIMEOUT_S=${RAVIX_JACK_WATCH_PROBE_TIMEOUT_S:-10}
readonly WATCH_MISSES=2
readonly WATCHDOG_STOP_TIMEOUT_S=45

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
    echo "usage: $0 start|watch STATE_DIR NAME:CAPTURE:PLAYBACK ... | stop STATE_DIR" >&2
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
        # A killed server lingers while the kernel frees its locked memory, and until its
        # parent has reaped it; while its id still answers kill -0, a server started again
        # under the same name takes it for a running one.
        for _ in $(seq $((STOP_TIMEOUT_S * POLLS_PER_S))); do
            kill -0 "$pid" 2>/dev/null || break
            sleep "$POLL_S"
        done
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

    # JACK has a few server places per machine, which other build trees' servers and a soak's
    # share: while they are all taken, jackd ends at once and is started again a little later.
    local placeDeadline=$((SECONDS + PLACE_WAIT_S))
    while true; do
        setsid jackd -n "$name" "$realtimeOption" -d dummy --rate "$RATE_HZ" --period "$PERIOD_FRAMES" \
            --capture "$capture" --playback "$playback" </dev/null >"$stateDir/$name.log" 2>&1 &
        pid=$!
        echo "$pid $name" >"$pidFile"
        wait_until_ready "$stateDir" "$name" "$pid"
        case $? in
        0) return 0 ;;
        2) ;;
        *) return 1 ;;
        esac
        if ! grep -q "Too many servers already active" "$stateDir/$name.log" || [ "$SECONDS" -ge "$placeDeadline" ]; then
            echo "jackd $name exited during start-up:" >&2
            cat "$stateDir/$name.log" >&2
            return 1
        fi
        echo "jackd $name: every JACK server place of this machine is taken, trying again"
        sleep 1
    done
}

# 0: the server answers; 2: it ended (its pid file and files removed); 1: it did not answer
# in time and was stopped.
wait_until_ready() {
    local stateDir=$1 name=$2 pid=$3
    local pidFile=$stateDir/$name.pid
    for _ in $(seq $((READY_TIMEOUT_S * POLLS_PER_S))); do
        if ! is_running "$pid"; then
            rm -f "$pidFile"
            remove_server_files "$name"
            return 2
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

# Runs in the background until TERM: the flag is looked at only between whole steps, so a
# server is never left started without its pid file.
watch_servers() {
    local stateDir=$1 spec name pid
    shift
    local -A misses=()
    local stopping=0
    trap 'stopping=1' TERM
    # Ends with its state folder too: a build folder wiped while the servers ran leaves no
    # clean-up to stop it.
    while [ "$stopping" = 0 ] && [ -d "$stateDir" ]; do
        sleep "$WATCH_INTERVAL_S" &
        wait $! 2>/dev/null
        for spec in "$@"; do
            [ "$stopping" = 0 ] || break
            name=${spec%%:*}
            if timeout -k 2 "$WATCH_PROBE_TIMEOUT_S" jack_lsp -s "$name" >/dev/null 2>&1; then
                misses[$name]=0
                continue
            fi
            misses[$name]=$((${misses[$name]:-0} + 1))
            [ "${misses[$name]}" -ge "$WATCH_MISSES" ] || continue
            misses[$name]=0
            read -r pid _ 2>/dev/null <"$stateDir/$name.pid" || pid=
            echo "$(date +%T) jackd $name (${pid:-no pid}) did not answer $WATCH_MISSES looks in a row; its threads:"
            [ -n "$pid" ] && is_jackd "$pid" && process_threads "$pid"
            # start_one stops the server of the pid file first.
            if start_one "$stateDir" "$spec"; then
                echo "$(date +%T) jackd $name started again"
            else
                echo "$(date +%T) jackd $name could not be started again"
            fi
        done
    done
}

start_watchdog() {
    local stateDir=$1
    shift
    setsid bash "${BASH_SOURCE[0]}" watch "$stateDir" "$@" </dev/null >>"$stateDir/watchdog.log" 2>&1 &
    echo "$!" >"$stateDir/watchdog.process"
}

stop_watchdog() {
    local stateDir=$1 pid
    read -r pid 2>/dev/null <"$stateDir/watchdog.process" || return 0
    rm -f "$stateDir/watchdog.process"
    # The id may have gone to another process since a run that died left the file.
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "jack-servers.sh watch " || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq $((WATCHDOG_STOP_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$pid" || return 0
        sleep "$POLL_S"
    done
    echo "the JACK watchdog ($pid) did not stop, killing it"
    kill -KILL "$pid" 2>/dev/null
}

stop_all() {
    local stateDir=$1 pidFile
    stop_watchdog "$stateDir"
    # Kept until the next stop, for the test command to tell whether a server was restarted.
    rm -f "$stateDir/watchdog.last.log"
    if [ -s "$stateDir/watchdog.log" ]; then
        echo "The JACK watchdog's log:"
        cat "$stateDir/watchdog.log"
        mv "$stateDir/watchdog.log" "$stateDir/watchdog.last.log"
    fi
    rm -f "$stateDir/watchdog.log"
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
    # A run that died before its clean-up left its watchdog behind.
    stop_watchdog "$stateDir"
    rm -f "$stateDir/watchdog.log"
    for spec in "$@"; do
        if ! start_one "$stateDir" "$spec"; then
            stop_all "$stateDir"
            exit 1
        fi
    done
    start_watchdog "$stateDir" "$@"
    ;;
watch)
    [ $# -ge 1 ] || usage
    watch_servers "$stateDir" "$@"
    ;;
stop)
    stop_all "$stateDir"
    ;;
*)
    usage
    ;;
esac
