#!/usr/bin/python3
"""HTTP and HTTPS test server for the web client tests, on 127.0.0.1 only.

  web_test_server.py start --certs DIR --state DIR   start in the background, return when ready
  web_test_server.py stop --state DIR                stop the server started there, by its pid

The server listens on free ports: one plain HTTP port and one HTTPS port per certificate
case (leaf, selfsigned, otherhost, expired, made by make-test-certificates.sh). It writes
the ports to STATE/ports.json and records every request (method, path, headers, body) as one
JSON line in STATE/requests.jsonl before it answers, so a test that has its answer finds the
record. Paths:
  /data?size=N   200 with N bytes of a fixed pattern (bytes 0..250 repeating); with
                 &unframed=1 without a length, the end marked by closing the connection
  /delay?ms=N    200 after N milliseconds
  /text?body=B&ms=N
                 200 with the bytes of B (percent-encoded, taken byte by byte) after N ms
  /redirect?to=P 302 to the path P
  /reason?text=T 410 with the reason phrase T, so a client's error text can carry markup
  /hang          accepts the request and never answers, until the client goes
  /trickle[/...] a body without a length, one byte every 500 ms, until the client goes
  /flood         a body without a length, as fast as the client takes it, until the client goes
  /missing...    404
  /status/C/...  status C; no body for 204, else {"status":C}
  /delay/N/...   200 after N milliseconds, whatever follows (for clients that append a path)
  /P             when STATE/files/P is a file: 200 with its bytes ("application/json" for
                 .json), so each test serves documents from a folder of its own
  /stats-body/B64/NAME   200 with the body B64 (URL-safe Base64) stands for; NAME only gives the
                 URL the ending a statistics reader looks for (status-json.xsl, 7.html, ...)
  /stats         200 with a Shoutcast statistics XML of 17 current listeners
  /7.html        404, as on a server that has only the XML statistics
  anything else  200 with the text "ok"
Each record also holds the time it arrived ("time", seconds since the epoch).
"""

import argparse
import base64
import binascii
import json
import os
import select
import signal
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

READY_TIMEOUT_S = 15
STOP_TIMEOUT_S = 10
# A server whose stop step never ran goes by itself.
MAX_LIFETIME_S = 5400
CERTIFICATE_CASES = ("leaf", "selfsigned", "otherhost", "expired")
PATTERN_PERIOD = 251
# Bounds of the answers that never end by themselves.
HANG_LIMIT_S = 120
TRICKLE_INTERVAL_S = 0.5
FLOOD_BLOCK = b"x" * 65536

record_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Idle keep-alive connections end instead of holding a thread.
    timeout = 10

    def log_message(self, format, *args):  # noqa: A002 - signature of the base class
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "server": self.server.case_name,
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "time": time.time(),
        }
        with record_lock:
            with open(self.server.record_path, "a", encoding="utf-8") as records:
                records.write(json.dumps(record) + "\n")
                records.flush()

        url = urlsplit(self.path)
        query = parse_qs(url.query)
        status, payload = 200, b"ok"
        content_type = "application/octet-stream"
        served_file = self.served_file(url.path)
        if url.path == "/hang":
            self.wait_until_client_goes(HANG_LIMIT_S)
            self.close_connection = True
            return
        if url.path == "/trickle" or url.path.startswith("/trickle/"):
            self.trickle()
            self.close_connection = True
            return
        if url.path == "/flood":
            self.flood()
            self.close_connection = True
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/reason":
            self.send_response(410, query.get("text", ["Gone"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if served_file is not None:
            with open(served_file, "rb") as handle:
                payload = handle.read()
            if served_file.endswith(".json"):
                content_type = "application/json"
        elif url.path.startswith("/status/"):
            status = int(url.path.split("/")[2])
            payload = b"" if status == 204 else json.dumps({"status": status}).encode()
            if status == 204:
                # A 204 carries no body, not even a length.
                self.send_response(status)
                self.end_headers()
                return
        elif url.path.startswith("/delay/"):
            time.sleep(int(url.path.split("/")[2]) / 1000.0)
        elif url.path == "/text":
            # Latin-1 maps every percent-encoded byte to one character and back, so any
            # bytes (not only UTF-8) reach the client unchanged.
            text_query = parse_qs(url.query, keep_blank_values=True, encoding="latin-1")
            payload = text_query.get("body", [""])[0].encode("latin-1")
            time.sleep(int(query.get("ms", ["0"])[0]) / 1000.0)
        elif url.path == "/data":
            size = int(query.get("size", ["0"])[0])
            payload = bytes(i % PATTERN_PERIOD for i in range(size))
        elif url.path == "/delay":
            time.sleep(int(query.get("ms", ["0"])[0]) / 1000.0)
        elif url.path.startswith("/missing") or url.path == "/7.html":
            status, payload = 404, b"not here"
        elif url.path.startswith("/stats-body/"):
            encoded = url.path.split("/")[2]
            try:
                payload = base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4))
            except (binascii.Error, ValueError):
                status, payload = 400, b"bad body"
        elif url.path == "/stats":
            payload = (b"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                       b"<SHOUTCASTSERVER><CURRENTLISTENERS>17</CURRENTLISTENERS><PEAKLISTENERS>20</PEAKLISTENERS>"
                       b"</SHOUTCASTSERVER>")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if query.get("unframed", ["0"])[0] == "1":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def served_file(self, path):
        """The file below STATE/files that the path names; None for any other path."""
        root = os.path.realpath(os.path.join(os.path.dirname(self.server.record_path), "files"))
        candidate = os.path.realpath(os.path.join(root, unquote(path).lstrip("/")))
        # Only below the folder: "..", links and absolute parts lead nowhere else.
        if not candidate.startswith(root + os.sep) or not os.path.isfile(candidate):
            return None
        return candidate

    def wait_until_client_goes(self, limit_s):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return
                except (OSError, ssl.SSLError):
                    return

    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        # No length: a cap on the announced size must not end it early.
        self.send_header("Connection", "close")
        self.end_headers()
        for _ in range(int(HANG_LIMIT_S / TRICKLE_INTERVAL_S)):
            try:
                self.wfile.write(b"x")
                self.wfile.flush()
            except OSError:
                return
            time.sleep(TRICKLE_INTERVAL_S)

    def flood(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        deadline = time.monotonic() + HANG_LIMIT_S
        while time.monotonic() < deadline:
            try:
                self.wfile.write(FLOOD_BLOCK)
            except OSError:
                return

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, case_name, record_path, ssl_context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.case_name = case_name
        self.record_path = record_path
        self.ssl_context = ssl_context

    def get_request(self):
        connection, address = self.socket.accept()
        if self.ssl_context is not None:
            # The handshake runs in the handler's thread, so a client that refuses the
            # certificate or stalls never blocks the accept loop.
            connection = self.ssl_context.wrap_socket(connection, server_side=True,
                                                      do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are what the TLS tests provoke.
        pass


def serve(certs, state):
    record_path = os.path.join(state, "requests.jsonl")
    open(record_path, "w").close()
    servers = {"http": Server("http", record_path)}
    for case in CERTIFICATE_CASES:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, case + ".pem"), os.path.join(certs, case + ".key"))
        servers[case] = Server(case, record_path, context)
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = {name: server.server_address[1] for name, server in servers.items()}
    temporary = os.path.join(state, "ports.json.tmp")
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(ports, handle)
    os.replace(temporary, os.path.join(state, "ports.json"))

    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    stopped.wait(MAX_LIFETIME_S)
    # The serving threads are daemons; they end with the process.
    return 0


def is_our_server(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            return os.path.basename(__file__).encode() in handle.read()
    except OSError:
        return False


def stop(state):
    pid_path = os.path.join(state, "server.pid")
    try:
        with open(pid_path, encoding="utf-8") as handle:
            pid = int(handle.read().strip())
    except (OSError, ValueError):
        return 0
    if is_our_server(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT_S
        while is_our_server(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_our_server(pid):
            os.kill(pid, signal.SIGKILL)
    os.remove(pid_path)
    return 0


def start(certs, state):
    os.makedirs(state, exist_ok=True)
    stop(state)
    ports_path = os.path.join(state, "ports.json")
    if os.path.exists(ports_path):
        os.remove(ports_path)
    # Output goes to a file: CTest waits for every holder of the start step's pipes.
    with open(os.path.join(state, "server.log"), "w") as log:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--certs", certs,
                                    "--state", state], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    with open(os.path.join(state, "server.pid"), "w", encoding="utf-8") as handle:
        handle.write(str(process.pid))
    deadline = time.monotonic() + READY_TIMEOUT_S
    while time.monotonic() < deadline:
        if os.path.exists(ports_path):
            with open(ports_path, encoding="utf-8") as handle:
                print("web test server ready:", handle.read())
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.05)
    print("web test server did not come up", file=sys.stderr)
    with open(os.path.join(state, "server.log"), encoding="utf-8") as log:
        sys.stderr.write(log.read())
    stop(state)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=("start", "serve", "stop"))
    parser.add_argument("--certs")
    parser.add_argument("--state", required=True)
    arguments = parser.parse_args()
    state = os.path.abspath(arguments.state)
    if arguments.command == "stop":
        return stop(state)
    certs = os.path.abspath(arguments.certs)
    if arguments.command == "serve":
        return serve(certs, state)
    return start(certs, state)


if __name__ == "__main__":
    sys.exit(main())
