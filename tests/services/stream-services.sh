#!/bin/bash
# Starts and stops the servers of the streaming tests: a real icecast2, or the small python3
# peer (stream_test_peer.py) in one of its modes. CTest runs it as the fixture of the shared
# icecast2; tests that pause, stop or cut a server, and every test that needs a peer, run it
# themselves with a state folder of their own.
#
#   stream-services.sh start STATE_DIR icecast CERT_DIR [PORT]
#   stream-services.sh start STATE_DIR peer MODE [CERT_DIR [HOST]]
#   stream-services.sh stop STATE_DIR
#   stream-services.sh restart STATE_DIR
#
# CERT_DIR holds selfsigned.pem and selfsigned.key (make-test-certificates.sh). "start" writes
# STATE_DIR/service.env (KEY=VALUE lines: the process id, ports, passwords, log folder) once
# the service answers; icecast2 takes PORT when given (a port a peer held before it).
# Everything listens on 127.0.0.1 (a peer on HOST instead when given, such as ::1) and ends by
# itself after RAVIX_STREAM_SERVICE_LIFETIME_S (default 1800 s); "stop" ends it by its process id (TERM, a
# bounded wait, KILL) and removes its temporary folder. "restart" runs the icecast2 of a state
# folder again, on the same ports and passwords, after the test stopped or killed it by its id.
set -u

readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly PYTHON=/usr/bin/python3
readonly LIFETIME_S=${RAVIX_STREAM_SERVICE_LIFETIME_S:-1800}
readonly READY_TIMEOUT_S=30
readonly STOP_TIMEOUT_S=10
readonly POLL_S=0.1
readonly POLLS_PER_S=10
readonly START_ATTEMPTS=3

usage() {
    echo "usage: $0 start STATE_DIR icecast CERT_DIR [PORT] | start STATE_DIR peer MODE [CERT_DIR [HOST]] | stop STATE_DIR | restart STATE_DIR" >&2
    exit 2
}

is_running() {
    local pid=$1 stat state
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
    state=${stat##*) }
    state=${state%% *}
    [ "$state" != "Z" ]
}

# Ends one process by id: TERM (a stopped process gets CONT so it can act on it), a bounded
# wait, then KILL.
stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    is_running "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null
    kill -CONT "$pid" 2>/dev/null
    for _ in $(seq $((STOP_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$pid" || return 0
        sleep "$POLL_S"
    done
    kill -KILL "$pid" 2>/dev/null
    for _ in $(seq 50); do
        is_running "$pid" || return 0
        sleep "$POLL_S"
    done
}

# Prints "P T": P and P + 1 free (icecast2 opens its Shoutcast source port on P + 1) and T free.
free_ports() {
    "$PYTHON" - <<'PY'
import socket
def is_free(port):
    probe = socket.socket()
    try:
        probe.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()
def any_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port
for _ in range(200):
    p = any_port()
    if p < 65000 and is_free(p + 1):
        break
for _ in range(200):
    t = any_port()
    if t not in (p, p + 1):
        break
print(p, t)
PY
}

# A watchdog that ends the service after the lifetime, so a test run that died before its
# clean-up leaves no server behind. It checks the process is still the one it watches.
start_watchdog() {
    local pid=$1 name=$2
    setsid "$PYTHON" - "$pid" "$name" "$LIFETIME_S" </dev/null >/dev/null 2>&1 <<'PY' &
import os, signal, sys, time
pid, name, lifetime = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
end = time.monotonic() + lifetime
def alive():
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip().startswith(name)
    except OSError:
        return False
while time.monotonic() < end and alive():
    time.sleep(1)
if alive():
    for sig in (signal.SIGCONT, signal.SIGTERM):
        os.kill(pid, sig)
    time.sleep(5)
    if alive():
        os.kill(pid, signal.SIGKILL)
PY
    echo $!
}

write_icecast_config() {
    local config=$1 tmp=$2 port=$3 tlsPort=$4 sourcePassword=$5 adminPassword=$6 owner=""
    # icecast2 refuses to run as root unless it changes to an unprivileged user.
    if [ "$(id -u)" -eq 0 ]; then
        owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
    fi
    # The shared icecast2 takes the sources of every streaming test the suite runs at once,
    # and those of an overlapping ctest run in the same build; 16 were exceeded, and a
    # refused station never went on air within its test's wait.
    cat >"$config" <<XML
<icecast>
    <location>RAVIX tests</location>
    <admin>admin@127.0.0.1</admin>
    <hostname>127.0.0.1</hostname>
    <limits>
        <clients>400</clients>
        <sources>100</sources>
        <queue-size>524288</queue-size>
        <client-timeout>30</client-timeout>
        <header-timeout>15</header-timeout>
        <source-timeout>10</source-timeout>
        <burst-on-connect>1</burst-on-connect>
        <burst-size>65535</burst-size>
    </limits>
    <authentication>
        <source-password>$sourcePassword</source-password>
        <relay-password>$sourcePassword</relay-password>
        <admin-user>admin</admin-user>
        <admin-password>$adminPassword</admin-password>
    </authentication>
    <listen-socket>
        <port>$port</port>
        <bind-address>127.0.0.1</bind-address>
        <shoutcast-mount>/sc</shoutcast-mount>
    </listen-socket>
    <listen-socket>
        <port>$tlsPort</port>
        <bind-address>127.0.0.1</bind-address>
        <ssl>1</ssl>
    </listen-socket>
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$tmp/log</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
        <ssl-certificate>$tmp/icecast.pem</ssl-certificate>
    </paths>
    <logging>
        <accesslog>access.log</accesslog>
        <errorlog>error.log</errorlog>
        <loglevel>3</loglevel>
        <logsize>10000</logsize>
    </logging>
    <security>
        <chroot>0</chroot>
        $owner
    </security>
</icecast>
XML
}

# Waits for the icecast2 $1 to answer on port $2: 0 once it does, 1 when it ended or did not
# answer in time.
await_icecast() {
    local pid=$1 port=$2
    for _ in $(seq $((READY_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$pid" || return 1
        curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$port/status-json.xsl" && return 0
        sleep "$POLL_S"
    done
    return 1
}

start_icecast() {
    local stateDir=$1 certDir=$2 fixedPort=${3:-} tmp ports port tlsPort sourcePassword adminPassword pid watchdog attempt
    [ -r "$certDir/selfsigned.pem" ] && [ -r "$certDir/selfsigned.key" ] || {
        echo "no selfsigned.pem and selfsigned.key in $certDir" >&2
        return 1
    }
    certDir=$(cd "$certDir" && pwd)
    # icecast2 opens its logs and reads its certificate after changing user, and the build
    # tree may lie below a folder that user cannot enter: both go into a folder it can reach.
    tmp=$(mktemp -d /tmp/ravix-icecast.XXXXXX) || return 1
    echo "$tmp" >"$stateDir/tmpdir"
    chmod 755 "$tmp"
    mkdir -p "$tmp/log"
    cat "$certDir/selfsigned.pem" "$certDir/selfsigned.key" >"$tmp/icecast.pem"
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$tmp/log" "$tmp/icecast.pem"
    fi
    chmod 600 "$tmp/icecast.pem"
    sourcePassword=$(openssl rand -hex 8)
    adminPassword=$(openssl rand -hex 8)

    for attempt in $(seq "$START_ATTEMPTS"); do
        ports=$(free_ports) || return 1
        read -r port tlsPort <<<"$ports"
        if [ -n "$fixedPort" ]; then
            port=$fixedPort
            [ "$tlsPort" != "$port" ] && [ "$tlsPort" != "$((port + 1))" ] || continue
        fi
        write_icecast_config "$stateDir/icecast.xml" "$tmp" "$port" "$tlsPort" "$sourcePassword" "$adminPassword"
        # In the foreground with "&", not -b: so $! is icecast2 itself, and with every output
        # redirected the fixture test ends at once (CTest waits for whoever holds its output).
        icecast2 -c "$stateDir/icecast.xml" </dev/null >"$tmp/icecast.out" 2>&1 &
        pid=$!
        echo "$pid" >"$stateDir/pid"
        if await_icecast "$pid" "$port"; then
            watchdog=$(start_watchdog "$pid" icecast2)
            echo "$watchdog" >"$stateDir/watchdog.pid"
            cat >"$stateDir/service.env.tmp" <<ENV
SERVICE=icecast
SERVICE_PID=$pid
ICECAST_HOST=127.0.0.1
ICECAST_PORT=$port
ICECAST_SHOUTCAST_PORT=$((port + 1))
ICECAST_SHOUTCAST_MOUNT=/sc
ICECAST_TLS_PORT=$tlsPort
ICECAST_SOURCE_USER=source
ICECAST_SOURCE_PASSWORD=$sourcePassword
ICECAST_ADMIN_USER=admin
ICECAST_ADMIN_PASSWORD=$adminPassword
ICECAST_LOG_DIR=$tmp/log
ICECAST_CERTIFICATE=$certDir/selfsigned.pem
ENV
            mv "$stateDir/service.env.tmp" "$stateDir/service.env"
            echo "icecast2 ready (pid $pid, port $port, Shoutcast $((port + 1)), TLS $tlsPort)"
            return 0
        fi
        echo "icecast2 attempt $attempt did not answer on port $port:" >&2
        cat "$tmp/icecast.out" "$tmp/log/error.log" 2>/dev/null | tail -n 20 >&2
        stop_pid "$pid"
    done
    return 1
}

# The icecast2 of a state folder again, after the test ended it: same configuration, same
# ports; service.env gets the new process id.
restart_icecast() {
    local stateDir=$1 tmp port oldPid pid watchdog attempt
    [ -f "$stateDir/icecast.xml" ] && [ -f "$stateDir/service.env" ] && [ -f "$stateDir/tmpdir" ] || {
        echo "no icecast2 was started in $stateDir" >&2
        return 1
    }
    read -r tmp <"$stateDir/tmpdir"
    port=$(sed -n 's/^ICECAST_PORT=//p' "$stateDir/service.env")
    read -r oldPid <"$stateDir/pid"
    # The test signalled it; a TERM'd icecast2 takes a moment to close.
    for _ in $(seq $((STOP_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$oldPid" || break
        sleep "$POLL_S"
    done
    if is_running "$oldPid"; then
        echo "icecast2 $oldPid still runs" >&2
        return 1
    fi
    if [ -f "$stateDir/watchdog.pid" ]; then
        read -r watchdog <"$stateDir/watchdog.pid"
        is_running "$watchdog" && kill -TERM "$watchdog" 2>/dev/null
    fi
    # The test's stations knock while icecast2 starts, and icecast2 2.4 has been seen to crash
    # on such a connection before it answered: that is the server's fault, and a second start
    # is what an operator would do.
    for attempt in $(seq "$START_ATTEMPTS"); do
        icecast2 -c "$stateDir/icecast.xml" </dev/null >>"$tmp/icecast.out" 2>&1 &
        pid=$!
        echo "$pid" >"$stateDir/pid"
        if await_icecast "$pid" "$port"; then
            watchdog=$(start_watchdog "$pid" icecast2)
            echo "$watchdog" >"$stateDir/watchdog.pid"
            sed "s/^SERVICE_PID=.*/SERVICE_PID=$pid/" "$stateDir/service.env" >"$stateDir/service.env.tmp"
            mv "$stateDir/service.env.tmp" "$stateDir/service.env"
            echo "icecast2 ready again (pid $pid, port $port)"
            return 0
        fi
        echo "icecast2 attempt $attempt did not answer again on port $port:" >&2
        tail -n 20 "$tmp/icecast.out" "$tmp/log/error.log" 2>/dev/null >&2
        stop_pid "$pid"
    done
    return 1
}

start_peer() {
    local stateDir=$1 mode=$2 certDir=${3:-} host=${4:-127.0.0.1} pid watchdog certArgs=()
    if [ -n "$certDir" ]; then
        certArgs=(--cert "$certDir/selfsigned.pem" --key "$certDir/selfsigned.key")
    fi
    rm -f "$stateDir/port"
    # The peer ends by itself after its lifetime; no watchdog needed.
    setsid "$PYTHON" "$HERE/stream_test_peer.py" "$mode" --state "$stateDir" --lifetime "$LIFETIME_S" \
        --host "$host" "${certArgs[@]}" </dev/null >"$stateDir/peer.out" 2>&1 &
    pid=$!
    echo "$pid" >"$stateDir/pid"
    for _ in $(seq $((READY_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$pid" || break
        if [ -s "$stateDir/port" ]; then
            cat >"$stateDir/service.env.tmp" <<ENV
SERVICE=peer
SERVICE_PID=$pid
PEER_MODE=$mode
PEER_HOST=$host
PEER_PORT=$(cat "$stateDir/port")
PEER_CONNECTIONS_FILE=$stateDir/connections
PEER_REQUESTS_FILE=$stateDir/requests
ENV
            mv "$stateDir/service.env.tmp" "$stateDir/service.env"
            echo "peer $mode ready (pid $pid, port $(cat "$stateDir/port"))"
            return 0
        fi
        sleep "$POLL_S"
    done
    echo "peer $mode did not start:" >&2
    cat "$stateDir/peer.out" >&2
    stop_pid "$pid"
    return 1
}

stop_service() {
    local stateDir=$1 pid tmp
    if [ -f "$stateDir/pid" ]; then
        read -r pid <"$stateDir/pid"
        stop_pid "$pid"
        rm -f "$stateDir/pid"
    fi
    if [ -f "$stateDir/watchdog.pid" ]; then
        read -r pid <"$stateDir/watchdog.pid"
        is_running "$pid" && kill -TERM "$pid" 2>/dev/null
        rm -f "$stateDir/watchdog.pid"
    fi
    if [ -f "$stateDir/tmpdir" ]; then
        read -r tmp <"$stateDir/tmpdir"
        case "$tmp" in
        /tmp/ravix-icecast.*) rm -rf "$tmp" ;;
        esac
        rm -f "$stateDir/tmpdir"
    fi
    rm -f "$stateDir/service.env"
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
    # A run that died before its clean-up left its service behind: end it first.
    stop_service "$stateDir"
    case "$1" in
    icecast)
        [ $# -eq 2 ] || [ $# -eq 3 ] || usage
        start_icecast "$stateDir" "$2" "${3:-}" || { stop_service "$stateDir"; exit 1; }
        ;;
    peer)
        [ $# -ge 2 ] || usage
        start_peer "$stateDir" "$2" "${3:-}" "${4:-}" || { stop_service "$stateDir"; exit 1; }
        ;;
    *) usage ;;
    esac
    ;;
stop)
    stop_service "$stateDir"
    ;;
restart)
    restart_icecast "$stateDir" || exit 1
    ;;
*)
    usage
    ;;
esac
