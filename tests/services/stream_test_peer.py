#!/usr/bin/python3
"""A misbehaving stream server for the streaming tests, for what icecast2 cannot do.

    stream_test_peer.py MODE --state DIR [--cert PEM --key KEY] [--lifetime S] [--host ADDRESS]

It listens on 127.0.0.1 (or the loopback address given, such as ::1) at a free port, writes
"port" into the state folder once it listens, and appends one line to "connections" for every
connection it accepts. Modes:
    backlog       listen(0) with one unaccepted connection: further connects never complete
    silent        accept and never answer
    silent-tls    accept the TCP connection and never start the TLS handshake
    close         accept and close at once, before any reply byte
    garbage       answer the first bytes with 50 MB of garbage, then keep the connection
    answer-close  answer the login with "HTTP/1.0 200 OK", read audio for a while, then close
    ok-close      answer the login with "HTTP/1.0 200 OK" and close at once
    ok-noread     answer the login with "HTTP/1.0 200 OK", then hold the connection and read
                  nothing more; tls-ok-noread the same over TLS (--cert, --key)
    reply-NAME    answer the first request with one of the REPLIES below and close; the first
                  line of every request goes to "requests"
    echo-status   answer the first request with "HTTP/1.0 500" and a body that quotes it: its
                  first line HTML-escaped, as Python's http.server quotes a line it cannot
                  read, its head as it came, and its header lines as JSON; then close
    echo-bare     the same body without a status line
    tls-read-close  complete the TLS handshake (--cert, --key), read the login and close
    ok-then-NAME  answer the first login with "HTTP/1.0 200 OK" and close a second later; answer
                  every later login with REPLIES[NAME] and close at once
    ok-then-linger-NAME  the same, but a refused connection closes only a second after its
                  answer, once the client has judged it
    source-stats  answer a login with "HTTP/1.0 200 OK" and read its audio; answer a GET with
                  icecast2's JSON statistics of one source "/live" with 7 listeners and close;
                  the first line and the Host line of every request go to "requests"
It ends by itself after the lifetime (default 120 s), so a test that died leaves nothing.
"""

import argparse
import html
import json
import os
import socket
import ssl
import sys
import threading
import time

GARBAGE_BYTES = 50 * 1024 * 1024
OK_REPLY = b"HTTP/1.0 200 OK\r\n\r\n"
# Enough audio for the client to be streaming before the close.
AUDIO_BEFORE_CLOSE_BYTES = 32 * 1024
# Answers icecast2 cannot give: a Shoutcast server's, garbage, and song-update replies.
REPLIES = {
    "invalid-password": b"Invalid Password",
    "stream-in-use": b"stream in use",
    "unauthorized": b"HTTP/1.0 401 Authentication Required\r\n\r\n",
    "forbidden": b"HTTP/1.0 403 Mountpoint in use\r\n\r\n",
    "lower-ok": b"ok",
    "bare-text": b"hello there\r\n",
    "not-found": b"HTTP/1.0 404 File Not Found\r\n\r\n",
    "song-401": b"HTTP/1.0 401 Authentication Required\r\n\r\n",
    "song-1401": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n1401 listeners\r\n",
    # Closed without a byte, as by a server that could not read the request.
    "song-none": b"",
    # A refusal whose text a careless client would render as markup.
    "markup-500": b"HTTP/1.0 500 <b>x</b>\r\n\r\n",
}

CONTROL_FLOOD_BYTES = 60 * 1024


def control_flood_reply():
    """A refusal with 60 KiB of text in lines of 1000 characters, with tabs, ESC and NUL."""
    head = b"HTTP/1.0 500 Internal Server Error\r\n\r\n"
    piece = b"word\tword \x1b[31mred\x1b[0m \x00 "
    line = (piece * (1000 // len(piece) + 1))[:1000] + b"\r\n"
    body = line * ((CONTROL_FLOOD_BYTES - len(head)) // len(line) + 1)
    return head + body[:CONTROL_FLOOD_BYTES - len(head)]


REPLIES["control-flood"] = control_flood_reply()

STATS_LISTENERS = 7
STATS_BODY = (b'{"icestats":{"source":{"listenurl":"http://localhost:8000/live","listeners":%d}}}'
              % STATS_LISTENERS)

REQUEST_WAIT_S = 10
# How long the accepted first login of an ok-then mode streams, and how long a lingering
# refusal stays open: longer than the client's 500 ms judgement.
OK_THEN_HOLD_S = 1.0


def write_file(state_dir, name, text, append=False):
    path = os.path.join(state_dir, name)
    tmp = path + ".tmp"
    if append:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(text)
        return
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(tmp, path)


def read_some(conn, byte_count, deadline_s):
    """Reads until byte_count bytes arrived, the peer closed or the deadline passed."""
    received = 0
    conn.settimeout(0.2)
    end = time.monotonic() + deadline_s
    while received < byte_count and time.monotonic() < end:
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        received += len(chunk)
    return received


def read_request(conn, deadline_s):
    """Reads up to the empty line that ends a request (or what came before the deadline)."""
    data = b""
    conn.settimeout(0.2)
    end = time.monotonic() + deadline_s
    while b"\r\n\r\n" not in data and len(data) < 65536 and time.monotonic() < end:
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def hold_reading(conn, seconds):
    """Reads and drops what arrives for the given time, or until the peer closes."""
    read_some(conn, 1 << 40, seconds)


def serve_source_stats(conn, stop_at, state_dir):
    request = read_request(conn, REQUEST_WAIT_S)
    head = request.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace").split("\r\n")
    hosts = [line for line in head[1:] if line.lower().startswith("host:")]
    write_file(state_dir, "requests", "\n".join(head[:1] + hosts) + "\n", append=True)
    if request.startswith(b"GET "):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % len(STATS_BODY) + STATS_BODY)
        return
    conn.sendall(OK_REPLY)
    hold_reading(conn, stop_at - time.monotonic())


def echo_reply(request, with_status):
    """The request quoted back: its head as it came, then its header lines as JSON."""
    head = request.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace")
    lines = head.split("\r\n")
    headers = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
    as_json = json.dumps({"request": lines[0],
                          "headers": {name: value.strip() for name, value in headers.items()}})
    quoted = html.escape("Bad request syntax (%r)" % lines[0], quote=False)
    body = "<p>%s</p>\n%s\n%s\n" % (quoted, head, as_json)
    status = b"HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n" if with_status else b""
    return status + body.encode("utf-8")


def serve_connection(mode, conn, tls_context, stop_at, state_dir, index):
    try:
        if mode == "source-stats":
            serve_source_stats(conn, stop_at, state_dir)
            return
        if mode.startswith("ok-then-"):
            name = mode[len("ok-then-"):]
            linger = name.startswith("linger-")
            if linger:
                name = name[len("linger-"):]
            read_request(conn, REQUEST_WAIT_S)
            if index == 0:
                conn.sendall(OK_REPLY)
                hold_reading(conn, OK_THEN_HOLD_S)
                return
            conn.sendall(REPLIES[name])
            if linger:
                hold_reading(conn, OK_THEN_HOLD_S)
            return
        if mode.startswith("reply-"):
            request = read_request(conn, REQUEST_WAIT_S)
            first_line = request.split(b"\r\n", 1)[0].decode("utf-8", "replace")
            write_file(state_dir, "requests", first_line + "\n", append=True)
            conn.sendall(REPLIES[mode[len("reply-"):]])
            return
        if mode in ("echo-status", "echo-bare"):
            conn.sendall(echo_reply(read_request(conn, REQUEST_WAIT_S), mode == "echo-status"))
            return
        if mode == "silent" or mode == "silent-tls":
            # Hold it open, read nothing, answer nothing.
            while time.monotonic() < stop_at:
                time.sleep(0.2)
        elif mode == "close":
            pass
        elif mode == "garbage":
            read_some(conn, 1, 10)
            chunk = b"\xff" * 65536
            conn.settimeout(30)
            sent = 0
            while sent < GARBAGE_BYTES and time.monotonic() < stop_at:
                try:
                    conn.sendall(chunk)
                except OSError:
                    break
                sent += len(chunk)
            while time.monotonic() < stop_at:
                time.sleep(0.2)
        elif mode == "answer-close":
            read_some(conn, 1, 10)
            conn.sendall(OK_REPLY)
            read_some(conn, AUDIO_BEFORE_CLOSE_BYTES, 10)
        elif mode == "tls-read-close":
            conn.settimeout(10)
            conn = tls_context.wrap_socket(conn, server_side=True)
            read_request(conn, REQUEST_WAIT_S)
        elif mode == "ok-close":
            read_some(conn, 1, 10)
            conn.sendall(OK_REPLY)
        elif mode == "ok-noread" or mode == "tls-ok-noread":
            if tls_context:
                conn.settimeout(10)
                conn = tls_context.wrap_socket(conn, server_side=True)
            read_request(conn, REQUEST_WAIT_S)
            conn.sendall(OK_REPLY)
            while time.monotonic() < stop_at:
                time.sleep(0.2)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["backlog", "silent", "silent-tls", "close", "garbage",
                                         "answer-close", "ok-close", "tls-read-close", "source-stats",
                                         "ok-noread", "tls-ok-noread", "echo-status", "echo-bare"]
                        + ["reply-" + name for name in REPLIES]
                        + ["ok-then-" + name for name in REPLIES]
                        + ["ok-then-linger-" + name for name in REPLIES])
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    stop_at = time.monotonic() + args.lifetime
    os.makedirs(args.state, exist_ok=True)
    write_file(args.state, "connections", "")
    write_file(args.state, "requests", "")

    tls_context = None
    if args.mode == "tls-read-close" or args.mode == "tls-ok-noread":
        if not args.cert:
            parser.error(args.mode + " needs --cert and --key")
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key)
    elif args.mode == "silent-tls" and args.cert:
        # Loaded only to prove the files are usable; the handshake is never started.
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key)

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.host, 0))
    port = server.getsockname()[1]

    if args.mode == "backlog":
        # On Linux, listen(0) leaves room for one pending connection; once this one fills it,
        # further SYNs are dropped and their connects stay in progress.
        server.listen(0)
        filler = socket.create_connection((args.host, port), timeout=5)
        time.sleep(0.2)
        write_file(args.state, "port", "%d\n" % port)
        while time.monotonic() < stop_at:
            time.sleep(0.2)
        filler.close()
        server.close()
        return 0

    server.listen(16)
    server.settimeout(0.2)
    write_file(args.state, "port", "%d\n" % port)
    accepted = 0
    while time.monotonic() < stop_at:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        write_file(args.state, "connections", "1\n", append=True)
        thread = threading.Thread(target=serve_connection,
                                  args=(args.mode, conn, tls_context, stop_at, args.state, accepted), daemon=True)
        thread.start()
        accepted += 1
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
