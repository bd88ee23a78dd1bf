#!/bin/bash
# Lets the ctest runs of one build tree that overlap share a fixture (servers, a display,
# generated files) without one run's clean-up stopping what another still uses.
#
#   shared-fixture.sh setup HOLD_DIR COMMAND... [@cleanup CLEANUP_COMMAND...]
#   shared-fixture.sh cleanup HOLD_DIR [CLEANUP_COMMAND...]
#
# Every run that set the fixture up holds it: HOLD_DIR/holders has a file for the ctest
# process that ran the setup, named by its process id and start time, so a run that died (or a
# process id given to another program since) holds nothing. "setup" runs COMMAND only when no
# live run holds the fixture; otherwise this run shares what is there. "cleanup" drops this
# run's hold and runs CLEANUP_COMMAND only when no live run holds the fixture any more. A
# fixture with a CLEANUP_COMMAND in its setup also gets a reaper: a background process that
# runs the clean-up once every run holding the fixture has ended without one (killed, or
# stopped by Ctrl-C). A fixture with no clean-up test (generated files) is made again only
# when no live run still reads it. Setup and clean-up of one fixture take turns on
# HOLD_DIR/lock.
set -uo pipefail

readonly SELF=${BASH_SOURCE[0]}
readonly LOCK_WAIT_S=${RAVIX_FIXTURE_LOCK_WAIT_S:-100}
readonly REAP_INTERVAL_S=2

usage() {
    echo "usage: $0 setup HOLD_DIR COMMAND... [@cleanup CLEANUP_COMMAND...] | cleanup HOLD_DIR [CLEANUP_COMMAND...]" >&2
    exit 2
}

# "PID STARTTIME" of a process, empty when it has ended. The start time (in clock ticks since
# boot) tells a process from a later one that got the same id.
process_key() {
    local pid=$1 stat fields
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 0
    # The command name (field 2) may hold spaces; the fields after it do not.
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] || return 0
    echo "$pid ${fields[19]}"
}

# The ctest process this script runs for: the nearest ancestor named ctest, else the parent.
holder_pid() {
    local pid=$PPID comm stat
    while [ "$pid" -gt 1 ]; do
        read -r comm 2>/dev/null <"/proc/$pid/comm" || break
        if [ "$comm" = ctest ]; then
            echo "$pid"
            return
        fi
        read -r stat 2>/dev/null <"/proc/$pid/stat" || break
        stat=${stat##*) }
        pid=$(cut -d' ' -f2 <<<"$stat")
    done
    echo "$PPID"
}

# Removes the holds of runs that have ended; prints the process ids of those still running.
live_holders() {
    local hold key
    for hold in "$holdDir"/holders/*; do
        [ -e "$hold" ] || continue
        key=${hold##*/}
        if [ "$(process_key "${key%-*}")" = "${key%-*} ${key##*-}" ]; then
            echo "${key%-*}"
        else
            rm -f "$hold"
        fi
    done
}

take_lock() {
    exec {lockFd}>>"$holdDir/lock"
    if ! flock -w "$LOCK_WAIT_S" "$lockFd"; then
        echo "the fixture in $holdDir stayed locked for ${LOCK_WAIT_S} s" >&2
        exit 1
    fi
}

# Runs the clean-up command saved by the setup that made the fixture.
run_cleanup() {
    local command=()
    [ -s "$holdDir/cleanup" ] || return 0
    mapfile -t command <"$holdDir/cleanup"
    "${command[@]}" {lockFd}>&-
}

start_reaper() {
    local generation=$1
    setsid bash "$SELF" reap "$holdDir" "$generation" </dev/null >>"$holdDir/reaper.log" 2>&1 {lockFd}>&- &
}

[ $# -ge 2 ] || usage
action=$1
holdDir=$2
shift 2
mkdir -p "$holdDir/holders" || exit 1

case $action in
setup)
    [ $# -ge 1 ] || usage
    setupCommand=()
    cleanupCommand=()
    while [ $# -gt 0 ] && [ "$1" != @cleanup ]; do
        setupCommand+=("$1")
        shift
    done
    if [ $# -gt 0 ]; then
        shift
        cleanupCommand=("$@")
    fi
    key=$(process_key "$(holder_pid)")
    take_lock
    others=$(live_holders | tr '\n' ' ')
    if [ -n "$others" ] && [ -f "$holdDir/ready" ]; then
        : >"$holdDir/holders/${key/ /-}"
        echo "shared with the running ctest process(es) $others"
        exit 0
    fi
    # Whatever a run that died before its clean-up left behind goes first.
    if [ -f "$holdDir/ready" ]; then
        rm -f "$holdDir/ready"
        run_cleanup
    fi
    rm -f "$holdDir/cleanup"
    # The servers it starts must not keep the lock open.
    "${setupCommand[@]}" {lockFd}>&- || exit $?
    generation="$(date +%s%N)-$$"
    if [ ${#cleanupCommand[@]} -gt 0 ]; then
        printf '%s\n' "${cleanupCommand[@]}" >"$holdDir/cleanup"
        start_reaper "$generation"
    fi
    echo "$generation" >"$holdDir/ready"
    : >"$holdDir/holders/${key/ /-}"
    ;;
cleanup)
    key=$(process_key "$(holder_pid)")
    take_lock
    rm -f "$holdDir/holders/${key/ /-}"
    others=$(live_holders | tr '\n' ' ')
    if [ -n "$others" ]; then
        echo "left running for the ctest process(es) $others"
        exit 0
    fi
    rm -f "$holdDir/ready" "$holdDir/cleanup"
    [ $# -eq 0 ] || "$@" {lockFd}>&-
    ;;
reap)
    generation=${1:?generation}
    while sleep "$REAP_INTERVAL_S"; do
        take_lock
        ready=$(cat "$holdDir/ready" 2>/dev/null)
        # Cleaned up by its runs, or set up again: no longer this reaper's fixture.
        [ "$ready" = "$generation" ] || exit 0
        if [ -z "$(live_holders)" ]; then
            echo "$(date +%T) every run that held the fixture ended without its clean-up"
            rm -f "$holdDir/ready"
            run_cleanup
            rm -f "$holdDir/cleanup"
            exit 0
        fi
        exec {lockFd}>&-
    done
    ;;
*)
    usage
    ;;
esac
