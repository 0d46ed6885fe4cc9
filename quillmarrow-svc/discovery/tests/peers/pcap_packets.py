"""The IPv4 packets of a pcap file that tcpdump wrote from an Ethernet link
(tcpdump -w), for the peer tests that check or reuse what went on the wire.
Standard library only."""
import collections
import socket
import struct

UDP, TCP, ICMP = 17, 6, 1

# `time` in seconds; the ports and `sequence` are None where the protocol has
# none; `payload` is what follows the UDP or TCP header, or the whole ICMP message.
Packet = collections.namedtuple("Packet", "time source destination protocol ttl source_port destination_port "
                                          "sequence payload")

# tcpdump writes the machine's byte order, microseconds.
_MAGIC = b"\xd4\xc3\xb2\xa1"
_FILE_HEADER = 24
_RECORD_HEADER = 16
_ETHERNET = 14
_IPV4 = b"\x08\x00"


def _packet(when, frame):
    if len(frame) < _ETHERNET + 20 or frame[12:14] != _IPV4:
        return None
    ip = frame[_ETHERNET:]
    ihl = (ip[0] & 0x0F) * 4
    total = struct.unpack_from("!H", ip, 2)[0]
    body = ip[ihl:total]
    protocol, ttl = ip[9], ip[8]
    source, destination = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
    if protocol == UDP and len(body) >= 8:
        ports = struct.unpack_from("!HH", body)
        length = struct.unpack_from("!H", body, 4)[0]
        return Packet(when, source, destination, protocol, ttl, *ports, None, body[8:length])
    if protocol == TCP and len(body) >= 20:
        ports = struct.unpack_from("!HH", body)
        sequence = struct.unpack_from("!I", body, 4)[0]
        return Packet(when, source, destination, protocol, ttl, *ports, sequence, body[(body[12] >> 4) * 4:])
    return Packet(when, source, destination, protocol, ttl, None, None, None, body)


def read_packets(pcap):
    """The IPv4 packets of the pcap file at `pcap` (a pathlib.Path), in capture order."""
    data = pcap.read_bytes()
    if data[:4] != _MAGIC:
        raise ValueError(f"{pcap} is not a little-endian pcap file of microseconds")
    packets = []
    at = _FILE_HEADER
    while at + _RECORD_HEADER <= len(data):
        seconds, micros, captured, _ = struct.unpack_from("<IIII", data, at)
        frame = data[at + _RECORD_HEADER:at + _RECORD_HEADER + captured]
        at += _RECORD_HEADER + captured
        packet = _packet(seconds + micros / 1e6, frame)
        if packet is not None:
            packets.append(packet)
    return packets


def tcp_stream(packets, source, source_port, destination, destination_port):
    """The bytes one side of a TCP connection sent, in sequence order, each once, up to the first gap."""
    segments = {}
    for p in packets:
        if (p.protocol, p.source, p.source_port, p.destination, p.destination_port) == \
                (TCP, source, source_port, destination, destination_port) and p.payload:
            segments.setdefault(p.sequence, p.payload)
    if not segments:
        return b""
    # Offsets from the first segment captured, modulo 2^32 as sequence numbers wrap.
    first = next(iter(segments))
    stream = b""
    for offset, payload in sorted(((s - first) % (1 << 32), data) for s, data in segments.items()):
        if offset > len(stream):
            break
        stream += payload[len(stream) - offset:]
    return stream
