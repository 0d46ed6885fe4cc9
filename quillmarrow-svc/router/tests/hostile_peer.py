#!/usr/bin/python3
"""A misbehaving router service on 127.0.0.1 for the probe tests.

Prints its port, then serves every connection in one mode:
  garbage   sends bytes that are neither SSH nor TLS, then closes
  endless   sends an endless SSH banner line that never ends
  stall     accepts and never sends or reads
  halfssh   sends a banner, then stops before key exchange ends
  tlsstall  answers a TLS ClientHello with half a record, then stalls
"""
import socket
import sys
import threading
import time


def serve(mode, connection):
    try:
        if mode == "garbage":
            connection.sendall(b"\x00\xff" * 2048 + b"\r\n")
        elif mode == "endless":
            connection.sendall(b"SSH-2.0-")
            chunk = b"x" * 65536
            while True:
                connection.sendall(chunk)
        elif mode == "halfssh":
            connection.sendall(b"SSH-2.0-OpenSSH_9.2\r\n")
            connection.recv(65536)
            time.sleep(30)
        elif mode == "tlsstall":
            connection.recv(65536)
            connection.sendall(b"\x16\x03\x03\x40\x00" + b"\x02" * 100)
            time.sleep(30)
        else:
            time.sleep(30)
    except OSError:
        pass
    finally:
        connection.close()


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(mode, connection), daemon=True).start()


if __name__ == "__main__":
    main()
