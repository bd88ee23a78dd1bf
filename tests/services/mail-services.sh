#!/bin/bash
# Starts and stops the aiosmtpd servers of the mail tests, on a free port on 127.0.0.1.
#
#   mail-services.sh start STATE_DIR plain
#   mail-services.sh start STATE_DIR tls CERT_DIR [CERTIFICATE]
#   mail-services.sh stop STATE_DIR
#
# "plain" takes mail without TLS or login. "tls" offers STARTTLS with CERT_DIR/CERTIFICATE.pem
# (make-test-certificates.sh: leaf, selfsigned, otherhost or expired; selfsigned when none is
# named) and a login with a user and password made here, only after STARTTLS (aiosmtpd's
# auth_require_tls). "start" writes STATE_DIR/service.env (the process id, port, spool
# folder, user, password and certificate) once the server answers; the messages land in
# STATE_DIR/spool (mail_test_handler.py). "stop" ends the server by its process id (TERM, a
# bounded wait, KILL) and removes its files.
set -u

readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly PYTHON=/usr/bin/python3
readonly READY_TIMEOUT_S=30
readonly STOP_TIMEOUT_S=10
readonly POLL_S=0.1
readonly POLLS_PER_S=10
readonly START_ATTEMPTS=3

usage() {
    echo "usage: $0 start STATE_DIR plain | start STATE_DIR tls CERT_DIR [CERTIFICATE] | stop STATE_DIR" >&2
    exit 2
}

is_running() {
    local pid=$1 stat state
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
    state=${stat##*) }
    state=${state%% *}
    [ "$state" != "Z" ]
}

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    is_running "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq $((STOP_TIMEOUT_S * POLLS_PER_S))); do
        is_running "$pid" || return 0
        sleep "$POLL_S"
    done
    kill -KILL "$pid" 2>/dev/null
}

free_port() {
    "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

answers() {
    "$PYTHON" - "$1" <<'PY'
import socket, sys
try:
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1) as s:
        s.settimeout(1)
        sys.exit(0 if s.recv(3) == b"220" else 1)
except OSError:
    sys.exit(1)
PY
}

start_server() {
    local stateDir=$1 mode=$2 certDir=${3:-} certName=${4:-selfsigned} port pid tlsArgs=() classArgs=("$stateDir/spool") user="" password=""
    if [ "$mode" = tls ]; then
        case "$certName" in
        leaf | selfsigned | otherhost | expired) ;;
        *) usage ;;
        esac
        [ -r "$certDir/$certName.pem" ] && [ -r "$certDir/$certName.key" ] || {
            echo "no $certName.pem and $certName.key in $certDir" >&2
            return 1
        }
        certDir=$(cd "$certDir" && pwd)
        tlsArgs=(--tlscert "$certDir/$certName.pem" --tlskey "$certDir/$certName.key" --no-requiretls)
        user=ravix-test
        password=$(openssl rand -hex 12)
        (umask 077 && printf '%s\n%s\n' "$user" "$password" >"$stateDir/credentials")
        classArgs+=("$stateDir/credentials")
    fi
    rm -rf "$stateDir/spool"
    mkdir -p "$stateDir/spool"
    for attempt in $(seq "$START_ATTEMPTS"); do
        port=$(free_port) || return 1
        # -n: as root aiosmtpd would switch to nobody and could no longer write the spool.
        PYTHONPATH="$HERE" setsid "$PYTHON" -m aiosmtpd -n -c mail_test_handler.MailSink -l "127.0.0.1:$port" \
            "${tlsArgs[@]}" "${classArgs[@]}" </dev/null >"$stateDir/server.out" 2>&1 &
        pid=$!
        echo "$pid" >"$stateDir/pid"
        for _ in $(seq $((READY_TIMEOUT_S * POLLS_PER_S))); do
            is_running "$pid" || break
            if answers "$port"; then
                cat >"$stateDir/service.env.tmp" <<ENV
SERVICE=aiosmtpd
SERVICE_PID=$pid
MAIL_MODE=$mode
MAIL_HOST=127.0.0.1
MAIL_PORT=$port
MAIL_SPOOL=$stateDir/spool
MAIL_USER=$user
MAIL_PASSWORD=$password
MAIL_CERTIFICATE=${certDir:+$certDir/$certName.pem}
ENV
                mv "$stateDir/service.env.tmp" "$stateDir/service.env"
                echo "aiosmtpd $mode ready (pid $pid, port $port)"
                return 0
            fi
            sleep "$POLL_S"
        done
        echo "aiosmtpd attempt $attempt did not answer on port $port:" >&2
        tail -n 20 "$stateDir/server.out" >&2
        stop_pid "$pid"
    done
    return 1
}

stop_server() {
    local stateDir=$1 pid
    if [ -f "$stateDir/pid" ]; then
        read -r pid <"$stateDir/pid"
        stop_pid "$pid"
        rm -f "$stateDir/pid"
    fi
    rm -f "$stateDir/service.env" "$stateDir/credentials"
    return 0
}

[ $# -ge 2 ] || usage
command=$1
stateDir=$2
shift 2
mkdir -p "$stateDir" || exit 1
stateDir=$(cd "$stateDir" && pwd)

case "$command" in
start)
    [ $# -ge 1 ] || usage
    stop_server "$stateDir"
    case "$1" in
    plain) [ $# -eq 1 ] || usage; start_server "$stateDir" plain || { stop_server "$stateDir"; exit 1; } ;;
    tls) [ $# -eq 2 ] || [ $# -eq 3 ] || usage; start_server "$stateDir" tls "$2" "${3:-}" || { stop_server "$stateDir"; exit 1; } ;;
    *) usage ;;
    esac
    ;;
stop) stop_server "$stateDir" ;;
*) usage ;;
esac
