#!/usr/bin/env python3
"""The listener's side of capture_announcements.py, run in the listener's
namespace: joins 224.0.0.251:5353, 239.255.255.250:1900 and
239.255.255.250:3702 on the veth's address, asks dnsmasq at the peer address
for a PTR, an SRV and a TXT record, and writes every datagram it receives to
OUTDIR/<protocol>-<n>-<sender>.bin until SIGTERM.

Usage: capture_receiver.py OUTDIR LINK LOCAL_ADDRESS PEER_ADDRESS
"""
import pathlib
import select
import signal
import socket
import struct
import sys

GROUPS = (("mdns", "224.0.0.251", 5353), ("ssdp", "239.255.255.250", 1900), ("wsd", "239.255.255.250", 3702))
QUESTIONS = ((12, "1.0.77.10.in-addr.arpa"), (33, "_ipp._tcp.lan"), (16, "printer.lan"))


def group_socket(group, port, local_address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    membership = socket.inet_aton(group) + socket.inet_aton(local_address)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    return s


def question(query_id, qtype, name):
    labels = b"".join(bytes([len(part)]) + part.encode() for part in name.split("."))
    return struct.pack("!HHHHHH", query_id, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!HH", qtype, 1)


def main():
    outdir, _link, local_address, peer_address = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    sockets = {group_socket(group, port, local_address): name for name, group, port in GROUPS}
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind((local_address, 0))
    sockets[dns] = "dns"
    (outdir / "receiver.ready").write_text("ready\n")
    count = 0
    asked = 0
    while not stopping:
        # dnsmasq may start after the receiver: each question is asked again
        # until it has an answer.
        answered = len(list(outdir.glob("dns-*.bin")))
        if answered < len(QUESTIONS) and asked % 10 == 0:
            qtype, name = QUESTIONS[answered]
            dns.sendto(question(answered + 1, qtype, name), (peer_address, 53))
        asked += 1
        try:
            ready, _, _ = select.select(list(sockets), [], [], 0.1)
        except InterruptedError:
            continue
        for s in ready:
            data, (sender, _port) = s.recvfrom(65535)
            if sender == local_address:
                continue
            name = sockets[s]
            if name == "dns":
                (query_id,) = struct.unpack("!H", data[:2])
                if query_id != len(list(outdir.glob("dns-*.bin"))) + 1:
                    continue  # a repeated answer
            count += 1
            (outdir / f"{name}-{count:04d}-{sender}.bin").write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
