#!/bin/bash
# Closing the real program after its JACK server died and a new one came up under the same
# name: the close once hung for minutes in PortAudio's close of the dead server's stream,
# holding the instance lock. The program takes input 1 from a server of the test's own, the
# server is killed and started again at another rate; once the log says the server went away,
# the quit must end the process with exit code 0 and the lock released.
#
#   close-after-jack-restart-program-test.sh STARTUP_TEST_EXECUTABLE SERVER_NAME
# The program is the start-up tests' child (the real start-up and main window), offscreen.
set -uo pipefail

readonly child=${1:?start-up test executable}
readonly server=${2:?JACK server name}
readonly READY_POLLS=300 # bounded polls: 300 x 0.1 s
readonly POLL_S=0.1
# The close waits 5 s for the streams; the rest of it takes a second or two.
readonly EXIT_POLLS=300

work=$(mktemp -d)
pid=""
jackPid=""

stop_server() {
    [[ -n $jackPid ]] || return 0
    kill "$jackPid" 2>/dev/null
    wait "$jackPid" 2>/dev/null
    jackPid=""
}

cleanup() {
    if [[ -n $pid ]]; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f $work/inst/logs/RAVIX.log ]] && tail -n 30 "$work/inst/logs/RAVIX.log" >&2
    exit 1
}

# start_server RATE: a dummy server with two capture and two playback ports under $server.
start_server() {
    setsid jackd -n "$server" --no-realtime -d dummy --rate "$1" --period 1024 --capture 2 --playback 2 \
        </dev/null >>"$work/jack.log" 2>&1 &
    jackPid=$!
    for ((i = 0; i < READY_POLLS; i++)); do
        jack_lsp -s "$server" >/dev/null 2>&1 && return 0
        kill -0 "$jackPid" 2>/dev/null || break
        sleep "$POLL_S"
    done
    cat "$work/jack.log" >&2
    echo "SKIP: no JACK server $server at $1 Hz (this machine may run its most already)"
    exit 77
}

export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
# Input 1 on the server, nothing else: the start shows no box that would hold the quit back.
mkdir -p "$work/inst"
cat >"$work/inst/RAVIX.ini" <<SETTINGS
[General]
settingsVersion=6

[MiscSettings]
logLevel=4

[AudioSettings]
input1Name=[JACK Audio Connection Kit] system
monitorName=
SETTINGS

start_server 48000
JACK_DEFAULT_SERVER=$server RAVIX_STARTUP_CHILD=1 RAVIX_TEST_QUIT_FILE="$work/quit" \
    "$child" -d "$work/inst" >"$work/child.out" 2>&1 &
pid=$!
for ((i = 0; i < READY_POLLS; i++)); do
    jack_lsp -s "$server" 2>/dev/null | grep -q '^RAVIX:' && break
    sleep "$POLL_S"
done
jack_lsp -s "$server" 2>/dev/null | grep -q '^RAVIX:' || fail "the program made no ports on $server"

stop_server
start_server 96000
for ((i = 0; i < READY_POLLS; i++)); do
    grep -q "JACK server $server shut down" "$work/inst/logs/RAVIX.log" 2>/dev/null && break
    sleep "$POLL_S"
done
grep -q "JACK server $server shut down" "$work/inst/logs/RAVIX.log" ||
    fail "the log does not say that the server went away"
touch "$work/quit"
for ((i = 0; i < EXIT_POLLS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep "$POLL_S"
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within $((EXIT_POLLS / 10)) s of the quit"
wait "$pid"
exitCode=$?
pid=""
((exitCode == 0)) || fail "exit code $exitCode"
[[ ! -e $work/inst/instance.lock ]] || fail "the instance lock is still there"
echo "PASS: closed with exit code 0 after the server's restart"
