"""HTTPS server for the webhook and portal tests.

Usage: https_server.py CERT KEY LOG STATUS BODY [hang]
Answers GET and POST alike. Listens on 127.0.0.1 on a port the OS picks and prints that port on the first line. Every
request is appended to LOG as one JSON line (method, path, headers in order, body in Base64)
before the reply: STATUS with BODY, or, with "hang", no reply at all.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time

CERT, KEY, LOG, STATUS, BODY = sys.argv[1:6]
HANG = len(sys.argv) > 6 and sys.argv[6] == "hang"
lock = threading.Lock()


def exit_with_parent():
    """Ends the server when the test process that started it is gone (its input closes)."""
    def watch():
        sys.stdin.buffer.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
        }
        with lock, open(LOG, "a") as f:
            f.write(json.dumps(record) + "\n")
        if HANG:
            time.sleep(120)
            return
        data = BODY.encode()
        self.send_response(int(STATUS))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST

    def log_message(self, *args):
        pass


exit_with_parent()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
