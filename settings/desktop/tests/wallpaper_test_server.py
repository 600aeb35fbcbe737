#!/usr/bin/env python3
"""HTTPS server of the wallpaper tests: recorded service replies, held and
endless bodies, redirects, and counters of what was asked.

Usage: wallpaper_test_server.py CERT KEY FIXTURES_DIR
Prints the bound port on standard output, then serves until stdin closes or
the process is ended."""

import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

CERT, KEY, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]

lock = threading.Lock()
requests = []          # every request target, in arrival order
arrived = threading.Condition(lock)
running = {}           # kind -> requests of that kind in flight
peak = {}              # kind -> most requests of that kind in flight at once
met = set()            # (kind, N) whose N requests were once in flight at once

ROUTES = [
    ("/HPImageArchive.aspx", "bing.json"),
    ("/v2/list", "picsum.json"),
    ("/repos/", "github_tree.json"),
    ("/api/v1/search", "wallhaven_search.json"),
    ("/api/v1/collections/", "wallhaven_collection.json"),
]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200, length=True, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def stream(self, total):
        """Sends `total` bytes (or without end for None) without a length."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = b"x" * (1 << 20)
        sent = 0
        try:
            while total is None or sent < total:
                part = chunk if total is None else chunk[: min(len(chunk), total - sent)]
                self.wfile.write(part)
                sent += len(part)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def do_GET(self):
        target = self.path
        url = urllib.parse.urlsplit(target)
        if url.path not in ("/requests", "/peak"):
            with lock:
                requests.append(target)
        parts = url.path.split("/")

        for prefix, name in ROUTES:
            if url.path.startswith(prefix):
                with open(os.path.join(FIXTURES, name), "rb") as f:
                    self.send_body(f.read(), content_type="application/json")
                return

        if url.path == "/echo-headers":
            body = json.dumps({k.lower(): v for k, v in self.headers.items()}).encode()
            self.send_body(body, content_type="application/json")
        elif url.path == "/requests":
            with lock:
                body = json.dumps(requests).encode()
            self.send_body(body, content_type="application/json")
        elif url.path == "/peak":
            with lock:
                body = json.dumps(peak).encode()
            self.send_body(body, content_type="application/json")
        elif len(parts) == 3 and parts[1] == "bytes":
            self.send_body(b"b" * int(parts[2]))
        elif len(parts) == 3 and parts[1] == "stream":
            self.stream(int(parts[2]))
        elif len(parts) == 3 and parts[1] == "cut":
            # Promises twice the bytes it sends, then hangs up mid-transfer.
            sent = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(2 * sent))
            self.end_headers()
            self.wfile.write(b"c" * sent)
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/endless":
            self.stream(None)
        elif len(parts) >= 5 and parts[1] == "hold":
            # /hold/KIND/N/MS/anything: held until N requests of KIND are in
            # flight at once or MS milliseconds have passed, then answered.
            # Once N have met, later requests of KIND are not held: a second
            # batch cannot be told from stragglers of the first.
            kind, wanted, limit = parts[2], int(parts[3]), int(parts[4]) / 1000.0
            with arrived:
                running[kind] = running.get(kind, 0) + 1
                peak[kind] = max(peak.get(kind, 0), running[kind])
                if running[kind] >= wanted:
                    met.add((kind, wanted))
                arrived.notify_all()
                arrived.wait_for(lambda: (kind, wanted) in met, timeout=limit)
            time.sleep(0.05)
            with arrived:
                running[kind] -= 1
            self.send_body(("picture " + url.path).encode())
        elif len(parts) == 3 and parts[1] == "redirect-https":
            self.send_response(302)
            self.send_header("Location", "https://127.0.0.1:%d/bytes/%s" % (PORT, parts[2]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif len(parts) == 3 and parts[1] == "redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/bytes/%s" % (PORT, parts[2]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif len(parts) == 3 and parts[1] == "status":
            self.send_body(b"status page", status=int(parts[2]))
        else:
            self.send_body(b"not found", status=404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so slow
        # handshakes do not hold up the other connections.
        try:
            request = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # Clients that hang up early (curl at a limit) are expected here.
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = Server(("127.0.0.1", 0), Handler)
PORT = server.server_address[1]
print(PORT, flush=True)

threading.Thread(target=server.serve_forever, daemon=True).start()
# Ends with its parent: the test closes our standard input.
sys.stdin.read()
server.shutdown()
