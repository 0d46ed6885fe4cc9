#!/usr/bin/env python3
"""A report server for the upload tests, on 127.0.0.1 only: TLS with the
certificate it is given, one request per connection, read by hand so that
nothing is hidden.

Usage: https_report_peer.py make-cert <folder> <host name>
       https_report_peer.py serve <cert> <key> (--status N | --redirect URL | --silent | --stall) [--listen ADDRESS PORT]

serve listens on 127.0.0.1 and a free port unless --listen names a loopback
address and port; it prints "port <n>" once it listens, "accepted" for every connection,
and one line per request it read whole: "request <json>" with the method, path, headers (names lower-cased),
body length and SHA-256. --silent reads the request and never answers;
--stall reads the head and then nothing more.
"""

import hashlib
import json
import socket
import ssl
import subprocess
import sys
import threading


def make_cert(folder, host):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={host}", "-addext", f"subjectAltName=DNS:{host}",
                    "-keyout", f"{folder}/key.pem", "-out", f"{folder}/cert.pem"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def serve_one(conn, mode, value, lock):
    try:
        head, body = read_head(conn)
        if head is None:
            return
        if mode == "--stall":
            threading.Event().wait()
        lines = head.split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, field = line.partition(":")
            headers[name.strip().lower()] = field.strip()
        length = int(headers.get("content-length", "0"))
        digest = hashlib.sha256()
        digest.update(body)
        received = len(body)
        while received < length:
            chunk = conn.recv(min(65536, length - received))
            if not chunk:
                break
            digest.update(chunk)
            received += len(chunk)
        record = {"method": method, "path": path, "headers": headers, "length": received,
                  "sha256": digest.hexdigest()}
        with lock:
            print("request " + json.dumps(record, sort_keys=True), flush=True)
        if mode == "--silent":
            threading.Event().wait()
        if mode == "--redirect":
            reply = f"HTTP/1.1 307 Temporary Redirect\r\nLocation: {value}\r\nContent-Length: 0\r\n\r\n"
        else:
            reply = f"HTTP/1.1 {value} Answer\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
        conn.sendall(reply.encode("ascii"))
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve(cert, key, mode, value, address="127.0.0.1", port=0):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if not address.startswith("127."):
        raise SystemExit("the peer listens on loopback only")
    listener.bind((address, port))
    listener.listen(8)
    print("port", listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        raw, _ = listener.accept()
        with lock:
            print("accepted", flush=True)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve_one, args=(conn, mode, value, lock), daemon=True).start()


if __name__ == "__main__":
    if sys.argv[1] == "make-cert":
        make_cert(sys.argv[2], sys.argv[3])
    else:
        arguments = sys.argv[2:]
        listen = ["127.0.0.1", "0"]
        if "--listen" in arguments:
            at = arguments.index("--listen")
            listen = arguments[at + 1:at + 3]
            del arguments[at:at + 3]
        serve(arguments[0], arguments[1], arguments[2], arguments[3] if len(arguments) > 3 else "",
              listen[0], int(listen[1]))
