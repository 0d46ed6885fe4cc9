#!/usr/bin/env python3
"""A scripted HTTPS server for the update tests, on 127.0.0.1 only.

Usage: https_peer.py make-ca <folder>
       https_peer.py make-cert <folder> <ca folder> <host name>...
       https_peer.py serve <cert> <key> <script.json>

make-ca makes a test CA (ca.pem, ca.key); make-cert a server certificate
for the names from that CA (cert.pem, key.pem). serve prints "port <n>" once
it listens and then one line per request it read: "request <json>" with the
method, path and headers (names lower-cased). The script maps a request path
to its answer, an object of:
  status       the status code (200)
  headers      extra header lines, name to value
  declare      the Content-Length sent: a number, "auto" (the body's size,
               the default) or null (none)
  body         the body's text, or
  file         a file whose bytes are the body, or
  fill         a size: that many "Q" bytes
  chunked      send the body chunked (no Content-Length)
  piece        bytes per piece (65536)
  pause        seconds to wait before every piece after the first
  pause_after  wait `pause` only once, after this many pieces
  head_delay   seconds to wait before the head
  close_after  cut the connection after this many body bytes
  silent       read the request and never answer
A list of answers serves them in turn, the last one repeated. A path without
an entry gets 404. Everything runs on python3's http.server
in ssl, one thread a connection.
"""

import http.server
import json
import socketserver
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "3",
            "-subj", "/CN=Quill Update Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", f"{folder}/ca.key", "-out", f"{folder}/ca.pem")


def make_cert(folder, ca, names):
    alt = ",".join(f"DNS:{name}" for name in names)
    with open(f"{folder}/ext.cnf", "w") as ext:
        ext.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", f"/CN={names[0]}", "-keyout", f"{folder}/key.pem", "-out", f"{folder}/cert.csr")
    openssl("x509", "-req", "-in", f"{folder}/cert.csr", "-CA", f"{ca}/ca.pem", "-CAkey", f"{ca}/ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{folder}/ext.cnf", "-out", f"{folder}/cert.pem")


def body_of(answer):
    if "file" in answer:
        with open(answer["file"], "rb") as source:
            return source.read()
    if "fill" in answer:
        return b"Q" * int(answer["fill"])
    return answer.get("body", "").encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    script = {}

    def log_message(self, *arguments):
        pass

    def do_GET(self):
        record = {"method": "GET", "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}
        with LOCK:
            print("request " + json.dumps(record, sort_keys=True), flush=True)
        with LOCK:
            answer = self.script.get(self.path)
            if isinstance(answer, list):
                answer = answer.pop(0) if len(answer) > 1 else answer[0]
        if answer is None:
            answer = {"status": 404, "body": "none"}
        if answer.get("silent"):
            threading.Event().wait()
        time.sleep(float(answer.get("head_delay", 0)))
        body = body_of(answer)
        self.send_response_only(int(answer.get("status", 200)))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        chunked = bool(answer.get("chunked"))
        declare = answer.get("declare", "auto")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif declare == "auto":
            self.send_header("Content-Length", str(len(body)))
        elif declare is not None:
            self.send_header("Content-Length", str(declare))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.send_body(answer, body, chunked)
        self.close_connection = True

    def send_body(self, answer, body, chunked):
        piece = int(answer.get("piece", 65536))
        pause = float(answer.get("pause", 0))
        pause_after = answer.get("pause_after")
        limit = answer.get("close_after")
        sent = 0
        for index, start in enumerate(range(0, len(body), piece)):
            if index > 0 and pause and (pause_after is None or index == int(pause_after)):
                time.sleep(pause)
            part = body[start:start + piece]
            if limit is not None and sent + len(part) > int(limit):
                part = part[:int(limit) - sent]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
            self.wfile.flush()
            sent += len(part)
            if limit is not None and sent >= int(limit):
                return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(cert, key, script_path):
    with open(script_path) as source:
        Handler.script = json.load(source)
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


def main():
    command = sys.argv[1]
    if command == "make-ca":
        make_ca(sys.argv[2])
    elif command == "make-cert":
        make_cert(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif command == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
