"""The service's snapshot readers against the driver quilldrv under
quillhost, reached over quillhost's socket: every reader accepts the
driver's replies, before and after a connection of a scenario process;
the local prefixes of the settings decide a flow's zone; and packets sent
through quillhost reach the driver's flow counters.

Usage: test_snapshot_readers.py <build dir> [unittest options]
"""

import ipaddress
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (RUNNING, EngineSession, Machine, filter_record, provider_record,
                              sublayer_record)
from device_client import DeviceClient

BUILD_DIR = None
SCENARIO = {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys", "start": "demand"}],
            "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]}]}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000,
            "remoteAddress": "198.51.100.7", "remotePort": 443}

IOCTL_GET_NODE_DATA = 0x8000600C
IOCTL_SET_CONFIG = 0x8000A010
SETTINGS_LOCAL_PREFIXES = 0x20
SECTION_FLOWS = 0x8
FLOW_INTERNET = 0x1
NODE_SNAPSHOT_SIZE, NODE_FLOW_SIZE = 240, 248
ERROR_BAD_COMMAND, ERROR_INVALID_PARAMETER = 22, 87
# The test's own blocking rules, beside the driver's provider.
TEST_PROVIDER = "{3C5E7A90-1B2D-4F60-8A1C-2E4F6A8B0C10}"
TEST_SUBLAYER = "{3C5E7A90-1B2D-4F60-8A1C-2E4F6A8B0C11}"


def local_prefix_settings(prefix):
    """A QUILL_DRIVER_SETTINGS block that sets only the local prefixes: one
    IPv4 prefix."""
    network = ipaddress.ip_network(prefix)
    block = struct.pack("<I36xI4x", SETTINGS_LOCAL_PREFIXES, 1)
    block += struct.pack("<II", 4, network.prefixlen) + network.network_address.packed.ljust(16, b"\0")
    return block.ljust(816, b"\0")


def node_flows(device):
    """The flows section of the driver's node snapshot."""
    query = struct.pack("<III4x", 0, 0, SECTION_FLOWS)
    error, count, snapshot = device.call(IOCTL_GET_NODE_DATA, 1 << 16, query.hex())
    if error != 0 or count < NODE_SNAPSHOT_SIZE:
        raise AssertionError(f"node snapshot: error {error}, {count} bytes")
    return snapshot[:count]


def flow_bytes(snapshot):
    """{flow id: (inbound, outbound) total bytes} of a node snapshot's flows."""
    count, offset = struct.unpack_from("<I", snapshot, 16)[0], struct.unpack_from("<I", snapshot, 40)[0]
    return {struct.unpack_from("<Q", snapshot, at + 96)[0]: struct.unpack_from("<QQ", snapshot, at + 16)
            for at in range(offset, offset + count * NODE_FLOW_SIZE, NODE_FLOW_SIZE)}


def flow_zones(snapshot):
    """{remote IPv4 address: zone index} of a node snapshot's flows."""
    count, offset = struct.unpack_from("<I", snapshot, 16)[0], struct.unpack_from("<I", snapshot, 40)[0]
    zones = {}
    for at in range(offset, offset + count * NODE_FLOW_SIZE, NODE_FLOW_SIZE):
        flags, = struct.unpack_from("<I", snapshot, at + 112)
        remote = str(ipaddress.IPv4Address(snapshot[at + 156:at + 160]))
        zones[remote] = 1 if flags & FLOW_INTERNET else 0
    return zones


class DriverFixture(unittest.TestCase):
    """The machine with the driver started."""

    scenario = SCENARIO

    def setUp(self):
        self.machine = Machine(BUILD_DIR, self.scenario)
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.machine.client.start("quilldrv")
        self.assertEqual(self.machine.client.query("quilldrv")["status"]["currentState"], RUNNING)


class SnapshotReaders(DriverFixture):
    def readers(self):
        """The client's lines as {reader: {key: value}}."""
        program = os.path.join(BUILD_DIR, "tests", "e2e", "e2e_snapshot_readers_client")
        # Drive C: of the machine, for the drive-letter form of device paths.
        os.makedirs(os.path.join(self.machine.root, "C"), exist_ok=True)
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root)
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = {}
        for line in done.stdout.splitlines():
            reader, *pairs = line.split()
            lines[reader] = dict(pair.split("=", 1) for pair in pairs)
        return lines

    def check_idle_replies(self, lines):
        self.assertEqual(lines["chart"]["bytes"], str(48 + 32 * 1800))
        self.assertEqual(lines["range"], {"available": "1", "bytes": str(64 + 32 * 300)})
        self.assertEqual(lines["discards"]["capacity"], "4096")
        self.assertEqual(lines["evidence"]["session"], "1")

    def test_every_reader_accepts_the_drivers_replies(self):
        idle = self.readers()
        self.assertEqual(idle["node"]["apps"], "0")
        self.assertEqual(idle["realtime"]["apps"], "1")  # the global row
        self.check_idle_replies(idle)

        connection = self.machine.client.connection(4100, "connect", **OUTBOUND)
        self.assertEqual(connection["outcome"], "permitted")
        busy = self.readers()
        self.check_idle_replies(busy)
        self.assertEqual((busy["node"]["apps"], busy["node"]["known"]), ("1", "1"))
        self.assertEqual(busy["node"]["path"], "C:\\apps\\a.exe")  # the platform's lower-case app id
        self.assertEqual(busy["realtime"], {"apps": "2", "flows": "1"})


class LocalPrefixes(DriverFixture):
    """The driver's settings read back through the test op driverState."""

    scenario = dict(SCENARIO, testMachine=True)

    def test_configured_local_prefix_makes_its_addresses_local(self):
        device = DeviceClient(BUILD_DIR, self.machine.socket_path)
        try:
            self.assertEqual(device.open("a"), 0)
            settings = local_prefix_settings("100.64.0.0/10")
            self.assertEqual(device.call(IOCTL_SET_CONFIG, 0, settings.hex())[0], 0)
            self.assertEqual(self.machine.client.driver_state()["localPrefixCount"], 1)
            for port, remote in ((50001, "100.100.0.1"), (50002, "100.128.0.1")):
                connection = self.machine.client.connection(
                    4100, "connect", **dict(OUTBOUND, localPort=port, remoteAddress=remote))
                self.assertEqual(connection["outcome"], "permitted")
            self.assertEqual(flow_zones(node_flows(device)), {"100.100.0.1": 0, "100.128.0.1": 1})
        finally:
            device.close()


class Packets(DriverFixture):
    """Packets of a scenario process's connection through quillhost's
    `packet` op, counted by the driver."""

    def setUp(self):
        super().setUp()
        self.device = DeviceClient(BUILD_DIR, self.machine.socket_path)
        self.addCleanup(self.device.close)
        self.assertEqual(self.device.open("a"), 0)
        self.host = self.machine.client

    def permitted(self, **endpoint):
        connection = self.host.connection(4100, **endpoint)
        self.assertEqual(connection["outcome"], "permitted")
        return connection["connectionId"]

    def test_packets_reach_the_drivers_flow_counters(self):
        flow = self.permitted(**OUTBOUND)
        # A megabyte and a half out in one request, a few packets in.
        self.assertEqual(self.host.packet(flow, "outbound", 1500, count=1000)["sent"], 1000)
        self.assertEqual(self.host.packet(flow, "inbound", 700, count=3)["sent"], 3)
        self.assertEqual(self.host.packet(flow, "inbound", 64)["sent"], 1)
        self.assertEqual(flow_bytes(node_flows(self.device))[flow], (3 * 700 + 64, 1500 * 1000))

    def test_refused_packets_answer_their_errors_and_count_nothing(self):
        flow = self.permitted(**OUTBOUND)
        listening = self.permitted(kind="listen", localAddress="0.0.0.0", localPort=8080)
        rules = EngineSession(self.machine.socket_path, dynamic=True)
        self.addCleanup(rules.close)
        rules.add("Provider", provider_record(TEST_PROVIDER, persistent=False))
        rules.add("Sublayer", sublayer_record(TEST_SUBLAYER, TEST_PROVIDER, persistent=False))
        rules.add("Filter", filter_record("block every connect", TEST_PROVIDER, TEST_SUBLAYER))
        blocked = self.host.connection(4100, **dict(OUTBOUND, localPort=50001))
        self.assertEqual(blocked["outcome"], "blocked")

        good = {"connectionId": flow, "direction": "outbound", "bytes": 100}
        # (what is wrong, the request's fields, error, sent: None where the
        # request is refused before any packet)
        cases = [
            ("unknown connection", dict(good, connectionId=flow + 1000), ERROR_INVALID_PARAMETER, 0),
            ("blocked connection", dict(good, connectionId=blocked["connectionId"]), ERROR_BAD_COMMAND, 0),
            ("listen", dict(good, connectionId=listening), ERROR_BAD_COMMAND, 0),
            ("other direction", dict(good, direction="sideways"), ERROR_INVALID_PARAMETER, None),
            ("direction missing", {"connectionId": flow, "bytes": 100}, ERROR_INVALID_PARAMETER, None),
            ("connection id mistyped", dict(good, connectionId=str(flow)), ERROR_INVALID_PARAMETER, None),
            ("bytes 0", dict(good, bytes=0), ERROR_INVALID_PARAMETER, None),
            ("bytes past 32 bits", dict(good, bytes=1 << 32), ERROR_INVALID_PARAMETER, None),
            ("count 0", dict(good, count=0), ERROR_INVALID_PARAMETER, None),
            ("count too big", dict(good, count=100001), ERROR_INVALID_PARAMETER, None),
        ]
        for what, fields, error, sent in cases:
            with self.subTest(what):
                reply = self.host.request("packet", check=False, **fields)
                self.assertEqual((reply["error"], reply.get("sent")), (error, sent))
        self.assertEqual(flow_bytes(node_flows(self.device))[flow], (0, 0))


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
