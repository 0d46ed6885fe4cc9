#!/usr/bin/python3
"""Independent reader and writer of the driver's control-interface records.

The layouts below are typed in from the interface's tables (offsets, widths,
little-endian), not taken from the C++ header. Every field of a record holds
the test pattern: the byte at record offset n is (n * 37 + 11) mod 256, read
little-endian over the field's width; every byte outside a field is 0.

Run with the path of quilldrv_records_tool: the tool writes each record
from C++ fields, this script decodes and checks them; then this script writes
each record and the tool checks it field by field. It also decodes the golden
blocks in golden/ (which the driver's tests apply as they are) and checks
their values. Exit status 0 on success.
"""
import os
import struct
import subprocess
import sys
import tempfile

U8, U16, U32, I32, U64 = "B", "H", "I", "i", "Q"


def counters(base):
    fields = [("firstSeen", base + 0, U64), ("lastActivity", base + 8, U64)]
    for name, at in (("totalBytes", 16), ("deltaBytes", 32), ("rate", 48), ("rateBytes", 64), ("rateTime", 80)):
        fields += [(f"{name}[0]", base + at, U64), (f"{name}[1]", base + at + 8, U64)]
    return fields


def pairs(name, at):
    return [(f"{name}[0]", at, U64), (f"{name}[1]", at + 8, U64)]


def local_prefix(base):
    return [("family", base + 0, U32), ("prefixLength", base + 4, U32), ("address", base + 8, 16)]


# name: (size, [(field, offset, format or byte count)])
RECORDS = {
    "counters": (96, counters(0)),
    "event_notification": (16, [("eventBits", 0, U64), ("value", 8, U64)]),
    "ask_batch": (8, [("totalSize", 0, U32), ("count", 4, U32)]),
    "ask_request": (112, [
        ("size", 0, U32), ("requestId", 8, U64), ("direction", 16, U32), ("protocol", 20, U32),
        ("ipVersion", 24, U32), ("localPort", 28, U32), ("remotePort", 32, U32),
        ("localAddress", 36, 16), ("remoteAddress", 52, 16), ("processId", 68, U32),
        ("imagePathOffset", 72, U32), ("imagePathLength", 76, U32), ("userSidOffset", 80, U32),
        ("userSidLength", 84, U32), ("identityKind", 88, U32), ("packageSidOffset", 92, U32),
        ("packageSidLength", 96, U32), ("serviceSidsOffset", 100, U32), ("serviceSidCount", 104, U32)]),
    "verdict": (16, [("requestId", 0, U64), ("verdict", 8, U32)]),
    "local_prefix": (24, local_prefix(0)),
    "driver_settings": (816, [
        ("mask", 0, U32), ("keepClosedFlowsUntilRead", 4, U8), ("discardTelemetryEnabled", 5, U8),
        ("cnnRetentionDelaySeconds", 8, I32), ("discardRingCapacity", 12, U32), ("discardBatchLimit", 16, U32),
        ("chartMask", 20, U32), ("globalChartSeconds", 24, U32), ("appChartSeconds", 28, U32),
        ("instanceChartSeconds", 32, I32), ("flowChartSeconds", 36, U32), ("localPrefixCount", 40, U32)]
        + [f for i in range(32) for f in local_prefix(48 + 24 * i)]),
    "power_state": (8, [("quiesced", 0, U32)]),
    "node_query": (16, [("sinceAppId", 0, U32), ("knownNameCount", 4, U32), ("sections", 8, U32),
                        ("takeDeltas", 12, U8)]),
    "node_snapshot": (240, [
        ("totalSize", 0, U32), ("nameCount", 4, U32), ("appCount", 8, U32), ("instanceCount", 12, U32),
        ("flowCount", 16, U32), ("identityCount", 20, U32), ("namesOffset", 24, U32), ("namesLength", 28, U32),
        ("appsOffset", 32, U32), ("instancesOffset", 36, U32), ("flowsOffset", 40, U32),
        ("identitiesOffset", 44, U32)] + counters(48) + counters(144)),
    "node_app": (280, [("keyHash", 0, U32), ("appId", 4, U32), ("nameIndex", 8, U32),
                       ("identitySidLength", 12, U32), ("identitySid", 16, 68)] + counters(88) + counters(184)),
    "node_instance": (208, counters(0) + counters(96) + [("processId", 192, U32), ("appId", 196, U32),
                                                        ("appKeyHash", 200, U32)]),
    "node_flow": (248, counters(0) + [
        ("flowId", 96, U64), ("flowKind", 104, U32), ("appId", 108, U32), ("flags", 112, U32),
        ("interfaceIndex", 116, U32), ("direction", 120, U32), ("protocol", 124, U32), ("ipVersion", 128, U32),
        ("localPort", 132, U32), ("remotePort", 136, U32), ("localAddress", 140, 16), ("remoteAddress", 156, 16),
        ("userSidLength", 172, U32), ("userSid", 180, 68)]),
    "node_identity": (84, [("appId", 0, U32), ("nameIndex", 4, U32), ("identitySidLength", 8, U32),
                           ("identitySid", 16, 68)]),
    "realtime_query": (24, [("size", 0, U32), ("version", 4, U32), ("kind", 8, U32), ("zone", 12, U32),
                            ("appId", 16, U32)]),
    "realtime_snapshot": (56, [
        ("totalSize", 0, U32), ("version", 4, U32), ("kind", 8, U32), ("zone", 12, U32), ("rowCount", 16, U32),
        ("rowSize", 20, U32), ("driverStartTime", 24, U64), ("resetGeneration", 32, U64),
        ("lastResetTime", 40, U64), ("snapshotTime", 48, U64)]),
    "realtime_row": (152, [
        ("id", 0, U64), ("appId", 8, U32), ("flags", 12, U32), ("active", 16, U32), ("processId", 20, U32),
        ("rowKind", 24, U32), ("direction", 28, U32), ("protocol", 32, U32), ("ipVersion", 36, U32),
        ("localPort", 40, U32), ("remotePort", 44, U32), ("localAddress", 48, 16), ("remoteAddress", 64, 16)]
        + pairs("totalBytes", 80) + pairs("rate", 96) + pairs("rateTime", 112) + pairs("lastByteTime", 128)
        + [("firstSeen", 144, U64)]),
    "chart_query": (24, [("scope", 0, U32), ("appId", 4, U32), ("processId", 8, U32), ("flowId", 16, U64)]),
    "chart_snapshot": (48, [
        ("totalSize", 0, U32), ("scope", 4, U32), ("appId", 8, U32), ("processId", 12, U32), ("seconds", 16, U32),
        ("head", 20, U32), ("flowId", 32, U64), ("lastSecond", 40, U64)]),
    "chart_range_query": (40, [
        ("size", 0, U32), ("version", 4, U32), ("scope", 8, U32), ("appId", 12, U32), ("processId", 16, U32),
        ("maxSeconds", 20, U32), ("flowId", 24, U64), ("afterSecond", 32, U64)]),
    "chart_range_snapshot": (64, [
        ("totalSize", 0, U32), ("version", 4, U32), ("scope", 8, U32), ("windowReset", 12, U32), ("appId", 16, U32),
        ("processId", 20, U32), ("count", 24, U32), ("seriesCount", 28, U32), ("flowId", 32, U64),
        ("firstSecond", 40, U64), ("lastSecond", 48, U64), ("completeSecond", 56, U64)]),
    "discard_header": (56, [
        ("totalSize", 0, U32), ("count", 4, U32), ("capacity", 8, U32), ("ingestMode", 12, U32),
        ("receivedEventCount", 16, U64), ("droppedEventCount", 24, U64), ("coalescedEventCount", 32, U64),
        ("queueHighWaterMark", 40, U64), ("eventsRemaining", 48, U64)]),
    "discard_record": (120, [
        ("eventTime", 0, U64), ("filterId", 8, U64), ("layerId", 16, U32), ("direction", 20, U32), ("zone", 24, U32),
        ("ipVersion", 28, U32), ("protocol", 32, U32), ("localPort", 36, U32), ("remotePort", 40, U32),
        ("localAddress", 44, 16), ("remoteAddress", 60, 16), ("interfaceIndex", 76, U32),
        ("subInterfaceIndex", 80, U32), ("compartmentId", 84, U32), ("discardModule", 88, U32),
        ("discardReason", 92, U32), ("processId", 96, U32), ("flags", 100, U32), ("ingestMode", 104, U32),
        ("coalescedCount", 108, U32), ("sampleWeight", 112, U32)]),
    "reply_evidence_header": (32, [("version", 0, U32), ("recordSize", 4, U32), ("count", 8, U32),
                                   ("driverSession", 16, U64), ("overwrittenCount", 24, U64)]),
    "reply_evidence_record": (72, [
        ("lastSendTime", 0, U64), ("flowId", 8, U64), ("ipVersion", 16, U32), ("protocol", 20, U32),
        ("interfaceIndex", 24, U32), ("compartmentId", 28, U32), ("localPort", 32, U16), ("remotePort", 34, U16),
        ("localAddress", 36, 16), ("remoteAddress", 52, 16)]),
}
RECORDS["discard_header_v2"] = (72, RECORDS["discard_header"][1] + [("firstDropTime", 56, U64),
                                                                    ("lastDropTime", 64, U64)])

IOCTL_CODES = {
    "IOCTL_QUILL_WAIT_EVENT": 0x80006000, "IOCTL_QUILL_GET_ASK_REQUESTS": 0x80006004,
    "IOCTL_QUILL_SET_VERDICT": 0x8000A008, "IOCTL_QUILL_GET_NODE_DATA": 0x8000600C,
    "IOCTL_QUILL_SET_CONFIG": 0x8000A010, "IOCTL_QUILL_GET_DISCARDS": 0x80006014,
    "IOCTL_QUILL_GET_NODE_CHART": 0x80006018, "IOCTL_QUILL_GET_CHART_RANGE": 0x8000601C,
    "IOCTL_QUILL_SET_POWER_TRANSITION": 0x8000A020, "IOCTL_QUILL_GET_REALTIME_SNAPSHOT": 0x80006024,
    "IOCTL_QUILL_RESET_COUNTERS": 0x8000A028, "IOCTL_QUILL_GET_DISCARDS_V2": 0x8000602C,
    "IOCTL_QUILL_GET_IDENTITY_CONTRACT": 0x80006030, "IOCTL_QUILL_GET_REPLY_EVIDENCE": 0x80006034,
}


def pattern(offset, width):
    return bytes(((offset + i) * 37 + 11) & 0xFF for i in range(width))


def width(kind):
    return kind if isinstance(kind, int) else struct.calcsize("<" + kind)


def expected_value(offset, kind):
    raw = pattern(offset, width(kind))
    return raw if isinstance(kind, int) else struct.unpack("<" + kind, raw)[0]


def build(name):
    size, fields = RECORDS[name]
    data = bytearray(size)
    for _, offset, kind in fields:
        value = expected_value(offset, kind)
        data[offset:offset + width(kind)] = value if isinstance(kind, int) else struct.pack("<" + kind, value)
    return bytes(data)


def check_record(name, data):
    size, fields = RECORDS[name]
    problems = []
    if len(data) != size:
        return [f"{name}: {len(data)} bytes, expected {size}"]
    covered = set()
    for field, offset, kind in fields:
        n = width(kind)
        covered.update(range(offset, offset + n))
        raw = data[offset:offset + n]
        value = raw if isinstance(kind, int) else struct.unpack("<" + kind, raw)[0]
        if value != expected_value(offset, kind):
            problems.append(f"{name}.{field} at {offset}: {value!r}, expected {expected_value(offset, kind)!r}")
    for at in range(size):
        if at not in covered and data[at] != 0:
            problems.append(f"{name}: reserved byte {at} is {data[at]}, expected 0")
    return problems


# Golden blocks: file name, record, the value of every field that is not 0.
# Every other byte, reserved ones included, must be 0.
GOLDEN = {
    "driver_settings_local_prefixes.hex": ("driver_settings", {
        "mask": 0x3F, "keepClosedFlowsUntilRead": 1, "discardTelemetryEnabled": 1,
        "cnnRetentionDelaySeconds": 60, "discardRingCapacity": 4096, "discardBatchLimit": 256,
        "chartMask": 0x3, "globalChartSeconds": 1800, "appChartSeconds": 1200, "instanceChartSeconds": 600,
        "flowChartSeconds": 300, "localPrefixCount": 3,
        "localPrefixes[0].family": 4, "localPrefixes[0].prefixLength": 24,
        "localPrefixes[0].address": bytes([192, 168, 1, 0]) + bytes(12),
        "localPrefixes[1].family": 4, "localPrefixes[1].prefixLength": 10,
        "localPrefixes[1].address": bytes([100, 64, 0, 0]) + bytes(12),
        "localPrefixes[2].family": 6, "localPrefixes[2].prefixLength": 32,
        "localPrefixes[2].address": bytes.fromhex("20010db8") + bytes(12),
    }),
}


def read_hex(path):
    data = bytearray()
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            data += bytes.fromhex(line.split(":", 1)[1])
    return bytes(data)


def field_names(name):
    """The record's fields, with the settings' prefix entries named by index."""
    size, fields = RECORDS[name]
    if name != "driver_settings":
        return fields
    named = []
    for field, offset, kind in fields:
        if offset >= 48:
            field = f"localPrefixes[{(offset - 48) // 24}].{field}"
        named.append((field, offset, kind))
    return named


def check_golden(folder):
    problems = []
    for file, (name, expected) in GOLDEN.items():
        data = read_hex(os.path.join(folder, file))
        size = RECORDS[name][0]
        if len(data) != size:
            problems.append(f"{file}: {len(data)} bytes, expected {size}")
            continue
        covered = set()
        for field, offset, kind in field_names(name):
            n = width(kind)
            raw = data[offset:offset + n]
            value = raw if isinstance(kind, int) else struct.unpack("<" + kind, raw)[0]
            want = expected.get(field, bytes(n) if isinstance(kind, int) else 0)
            if value != want:
                problems.append(f"{file}: {field} at {offset} is {value!r}, expected {want!r}")
            if field in expected or value != want:
                covered.update(range(offset, offset + n))
        unknown = set(expected) - {field for field, _, _ in field_names(name)}
        if unknown:
            problems.append(f"{file}: no such fields {sorted(unknown)}")
        for at in range(size):
            if at not in covered and data[at] != 0:
                problems.append(f"{file}: byte {at} is {data[at]}, expected 0")
    return problems


def main():
    tool = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([tool, "write", folder], check=True)
        for name in RECORDS:
            with open(os.path.join(folder, f"cpp-{name}.bin"), "rb") as f:
                problems += check_record(name, f.read())
        with open(os.path.join(folder, "cpp-ioctl-codes.txt")) as f:
            codes = dict((line.split()[0], int(line.split()[1], 16)) for line in f if line.strip())
        if codes != IOCTL_CODES:
            problems.append(f"I/O control codes differ: {codes}")
        for name in RECORDS:
            with open(os.path.join(folder, f"py-{name}.bin"), "wb") as f:
                f.write(build(name))
        checked = subprocess.run([tool, "check", folder])
        if checked.returncode != 0:
            problems.append("the C++ side rejected the records written here")
    problems += check_golden(os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden"))
    for problem in problems:
        print(problem)
    print(f"{len(RECORDS)} records, {len(GOLDEN)} golden blocks: "
          + ("all match" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
