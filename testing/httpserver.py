#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for the tests.

It binds a free port (or --port), prints "PORT <n>" on its first line of
standard output and answers every request from a JSON script file that it
reads again for each request, so a test changes the answers by rewriting the
file. Every request is appended to the log file as one JSON line with its
request line, path and headers.

Script: an object whose keys are paths (the path of the request, query
included; for a request in absolute form, as a proxy receives it, the path
of its URL) or "*" for any other path. Each value is an answer:

  status          the status code (default 200)
  reason          the reason phrase (default: the standard one)
  body            the body as text (UTF-8)
  body_hex        the body as hexadecimal
  body_file       the body read from a file
  content_length  "auto" (default: the body's length), "none" (no header,
                  the body ends when the connection closes), a number or any
                  text sent as it is (e.g. "-5", "abc", "99999999999")
  headers         further headers, an object of name -> value
  delay           seconds to wait before the status line
  trickle         {"chunk": bytes, "interval": seconds}: the body is sent in
                  pieces with a pause before each; with "headers": true the
                  status line and the headers are trickled as well
  stall           seconds to wait after the headers before the body

No matching path and no "*": 404 with a short body.

With --ipv6 it listens on ::1 instead of 127.0.0.1.

With --proxy the server also accepts requests in absolute form
("GET http://host:port/path HTTP/1.0") as an HTTP proxy receives them, and
answers them from the script as well; the log shows the full request line.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

ARGS = None
LOG_LOCK = threading.Lock()


def load_script():
    if not ARGS.script:
        return {}
    try:
        with open(ARGS.script, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def body_of(answer):
    if "body_hex" in answer:
        return bytes.fromhex(answer["body_hex"])
    if "body_file" in answer:
        with open(answer["body_file"], "rb") as f:
            return f.read()
    return answer.get("body", "").encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TestHttpServer/1.0"

    def log_message(self, fmt, *args):  # keep standard error quiet
        pass

    def record(self, path):
        if not ARGS.log:
            return
        entry = {
            "requestline": self.requestline,
            "path": path,
            "headers": {k: v for k, v in self.headers.items()},
        }
        with LOG_LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        target = self.path
        absolute = target.startswith("http://") or target.startswith("https://")
        if absolute:
            if not ARGS.proxy:
                self.send_error(400, "absolute form needs --proxy")
                return
            parts = urllib.parse.urlsplit(target)
            target = parts.path or "/"
            if parts.query:
                target += "?" + parts.query
        self.record(target)
        script = load_script()
        answer = script.get(target, script.get("*"))
        if answer is None:
            answer = {"status": 404, "body": "not found"}
        self.answer(answer)

    def answer(self, a):
        if a.get("delay"):
            time.sleep(float(a["delay"]))
        body = body_of(a)
        status = int(a.get("status", 200))
        self.send_response_only(status, a.get("reason"))
        self.send_header("Date", self.date_time_string())
        cl = a.get("content_length", "auto")
        if cl == "auto":
            self.send_header("Content-Length", str(len(body)))
        elif cl != "none":
            self.send_header("Content-Length", str(cl))
        for k, v in a.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Connection", "close")
        trickle = a.get("trickle")
        if trickle and trickle.get("headers"):
            # The head goes out with the body, piece by piece.
            self._headers_buffer.append(b"\r\n")
            body = b"".join(self._headers_buffer) + body
            self._headers_buffer = []
        else:
            self.end_headers()
            self.wfile.flush()
        try:
            if a.get("stall"):
                time.sleep(float(a["stall"]))
            if trickle:
                chunk = max(1, int(trickle.get("chunk", 1)))
                interval = float(trickle.get("interval", 0.1))
                for i in range(0, len(body), chunk):
                    time.sleep(interval)
                    self.wfile.write(body[i:i + chunk])
                    self.wfile.flush()
            else:
                self.wfile.write(body)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    parent = os.getppid()

    def service_actions(self):
        # A test program that crashed never stops its server; one left behind
        # would hold the test runner's output pipe open, and the runner would
        # wait for it until its timeout.
        if os.getppid() != self.parent:
            os._exit(0)


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--script", help="JSON script file, read for every request")
    p.add_argument("--log", help="file that receives one JSON line per request")
    p.add_argument("--proxy", action="store_true",
                   help="also accept requests in absolute form, as a proxy")
    p.add_argument("--ipv6", action="store_true", help="listen on ::1")
    ARGS = p.parse_args()
    if ARGS.ipv6:
        server = Server6(("::1", ARGS.port), Handler)
    else:
        server = Server(("127.0.0.1", ARGS.port), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
