#!/usr/bin/env python3
"""An RFC 3161 time-stamping server on 127.0.0.1 for tests: each POST's body
is a timestamp query, answered with `openssl ts -reply` under the set-up
that make-signing-identity.sh made. It writes its port to PORT_FILE once it
listens, and appends one line per request it answered to LOG_FILE.

usage: timestamp-server.py SETUP_DIR PORT_FILE LOG_FILE [--garbage | --hang]
With --garbage it answers every query with bytes that are no reply; with
--hang it notes each query and never answers."""
import http.server
import os
import subprocess
import sys
import tempfile
import time

setup, port_file, log_file = sys.argv[1:4]
garbage = "--garbage" in sys.argv[4:]
hang = "--hang" in sys.argv[4:]


class Responder(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if hang:
            with open(log_file, "a") as log:
                log.write("%s %s %d\n" % (self.path, self.headers.get("Content-Type"), len(query)))
            time.sleep(3600)
        if garbage:
            reply = b"not a timestamp reply"
        else:
            with tempfile.TemporaryDirectory() as work:
                query_path = os.path.join(work, "query.tsq")
                reply_path = os.path.join(work, "reply.tsr")
                with open(query_path, "wb") as out:
                    out.write(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(setup, "tsa.cnf"),
                                "-queryfile", query_path, "-out", reply_path],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(reply_path, "rb") as reply_file:
                    reply = reply_file.read()
        with open(log_file, "a") as log:
            log.write("%s %s %d\n" % (self.path, self.headers.get("Content-Type"), len(query)))
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
