"""quillhost under hostile peers: mistyped, oversized, truncated and endless
frames, silent peers, crowds of connections. After each the daemon answers or
closes that connection, goes on serving a fresh one, and its memory stays
bounded; in the end it exits with code 0. A crowd of silent peers of another
account keeps the service out of none of its connections.

Usage: test_hostile_peers.py <build dir> [unittest options]
"""

import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import RUNNING, Machine, service_scenario
from device_client import GLOBAL_ROW_QUERY, IOCTL_GET_REALTIME_SNAPSHOT

BUILD_DIR = None

ERROR_ACCESS_DENIED = 5
ERROR_INVALID_FUNCTION = 1
ERROR_INVALID_PARAMETER = 87
ERROR_NO_SYSTEM_RESOURCES = 1450
STATUS_DEVICE_BUSY = 0x80000011
STATUS_INSUFFICIENT_RESOURCES = 0xC000009A
STATUS_INVALID_PARAMETER = 0xC000000D
GENERIC_READ_WRITE = 0xC0000000
MAX_LIVE_CONNECTIONS = 256
FIRST_FRAME_TIMEOUT = 10  # seconds
NOBODY = 65534
MIB = 1 << 20
DATA = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow")

# Run as a child process: connects to quillhost's socket `count` times as
# account `uid` and sends each connection back over the inherited socket
# `channel`. The peer credentials name the effective uid, while the owner-only
# socket file is checked against the filesystem uid, which stays root.
CONNECT_AS = r"""
import ctypes, os, socket, sys
path, uid, count, channel = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
os.setresuid(0, uid, 0)
libc = ctypes.CDLL(None, use_errno=True)
libc.setfsuid(0)
if libc.setfsuid(-1) != 0:
    sys.exit("the filesystem uid is not root")
back = socket.socket(fileno=channel)
for _ in range(count):
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(path)
    socket.send_fds(back, [b"."], [peer.fileno()])
    peer.close()
"""

# One mistyped or missing field per request, for every op of the control socket.
MISTYPED_REQUESTS = [
    {"op": 1},
    {"op": None},
    {"op": ["ping"]},
    {"op": "openService", "name": 7},
    {"op": "openService"},
    {"op": "start", "name": []},
    {"op": "control", "name": "quilldrv", "control": "1"},
    {"op": "control", "name": 1, "control": 1},
    {"op": "control", "name": "quilldrv", "control": 1 << 40},
    {"op": "query", "name": True},
    {"op": "connectDispatcher", "services": "svc"},
    {"op": "connectDispatcher", "services": [1]},
    {"op": "registerHandler", "name": {}},
    {"op": "reportStatus", "name": "svc", "status": 5},
    {"op": "reportStatus", "name": "svc", "status": {"serviceType": 16}},
    {"op": "registerPowerSetting", "name": "svc", "setting": "zz"},
    {"op": "registerPowerSetting", "name": "svc", "setting": 16},
    {"op": "unregisterPowerSetting", "handle": -1},
    {"op": "deliver", "name": "quilldrv", "control": 1, "data": 7},
    {"op": "deliver", "name": "quilldrv", "control": 1, "eventType": "1"},
    {"op": "powerEvent", "eventType": "x"},
    {"op": "powerEvent", "eventType": 1, "setting": 1},
    {"op": "powerEvent", "eventType": 1, "setting": "00" * 16, "data": 7},
    {"op": "serviceRecord", "name": 1.5},
    {"op": "setAdapters", "adapters": "x"},
    {"op": "setAdapters"},
    {"op": "advanceClock", "seconds": -5},
    {"op": "eventLog", "start": "0"},
    {"op": "eventLog", "maxCount": 0},
    {"op": "connection", "processId": "1"},
    {"op": "closeConnection", "connectionId": "1"},
    {"op": "packet", "connectionId": "1", "direction": "outbound", "bytes": 1},
    {"op": "tcpTable", "family": "4"},
    {"op": "udpTable"},
    {"op": "openDevice", "path": 7, "access": GENERIC_READ_WRITE},
    {"op": "openDevice", "path": "\\\\.\\Quillmarrow", "access": "all"},
    {"op": "openEngine", "session": 5},
    {"op": "openEngine"},
    {"op": "runAs", "file": 1, "parameters": "", "display": ""},
    {"op": "runAs", "file": "C:\\quillreport.exe", "parameters": ["--preconfigured"], "display": ""},
    {"op": "runAs", "file": "C:\\quillreport.exe"},
]

# Mistyped fields of a device handle's ioctl.
MISTYPED_IOCTLS = [
    {"code": "1", "outputLength": 4},
    {"code": IOCTL_GET_REALTIME_SNAPSHOT, "outputLength": -4},
    {"code": IOCTL_GET_REALTIME_SNAPSHOT},
    {"code": IOCTL_GET_REALTIME_SNAPSHOT, "outputLength": 4, "input": 7},
    {"code": IOCTL_GET_REALTIME_SNAPSHOT, "outputLength": 4, "input": "abc"},
]


def frame(message):
    payload = json.dumps(message).encode("utf-8")
    return struct.pack("<I", len(payload)) + payload


class Peer:
    """A raw connection to quillhost's socket."""

    def __init__(self, path, timeout=20.0, connected=None):
        """A new connection to `path`, or the `connected` socket."""
        self.socket = connected or socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(timeout)
        if connected is None:
            self.socket.connect(path)
        self.buffer = b""

    def send(self, data):
        self.socket.sendall(data)

    def next(self):
        """The next frame, or None once quillhost closed the connection."""
        while True:
            if len(self.buffer) >= 4:
                length = struct.unpack("<I", self.buffer[:4])[0]
                if len(self.buffer) >= 4 + length:
                    message = json.loads(self.buffer[4:4 + length])
                    self.buffer = self.buffer[4 + length:]
                    return message
            try:
                chunk = self.socket.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk

    def ask(self, message):
        self.send(frame(message))
        return self.next()

    def close(self):
        self.socket.close()


def connect_ping_close(path, count):
    """`count` connections one after another, each pinging once and closing."""
    request = frame({"op": "ping", "id": 1})
    for _ in range(count):
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.settimeout(20)
        try:
            peer.connect(path)
            peer.sendall(request)
            reply = b""
            while len(reply) < 4 or len(reply) < 4 + struct.unpack("<I", reply[:4])[0]:
                chunk = peer.recv(4096)
                if not chunk:
                    raise AssertionError("closed before the reply")
                reply += chunk
        finally:
            peer.close()


def peers_of_account(path, uid, count):
    """`count` Peers connected to `path` by a child process running as `uid`."""
    mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    child = subprocess.Popen([sys.executable, "-c", CONNECT_AS, path, str(uid), str(count), str(theirs.fileno())],
                             pass_fds=(theirs.fileno(),))
    theirs.close()
    peers = []
    try:
        mine.settimeout(60)
        while len(peers) < count:
            _, fds, _, _ = socket.recv_fds(mine, 1, 1)
            if not fds:
                break
            peers.append(Peer(None, connected=socket.socket(fileno=fds[0])))
    finally:
        mine.close()
        code = child.wait(timeout=60)
    if code != 0 or len(peers) != count:
        for peer in peers:
            peer.close()
        raise AssertionError(f"{len(peers)} of {count} connections as uid {uid}; the child ended with {code}")
    return peers


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


class HostilePeers(unittest.TestCase):
    """One machine for the whole run, so its memory is measured across it."""

    @classmethod
    def setUpClass(cls):
        # The memory bound is about the daemon, not the sanitizer's store of
        # freed blocks.
        os.environ["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "")
                                      + ":quarantine_size_mb=8:thread_local_quarantine_size_kb=64")
        cls.machine = Machine(BUILD_DIR, {"services": [
            {"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys", "start": "demand"}]})
        cls.machine.start()
        cls.machine.client.start("quilldrv")
        cls.machine.client.wait_for_state("quilldrv", RUNNING)
        cls.pid = cls.machine.process.pid
        # The baseline is taken once the allocators hold their working set.
        connect_ping_close(cls.machine.socket_path, 5000)
        cls.baseline_rss = memory_kb(cls.pid, "VmRSS")
        cls.baseline_hwm = memory_kb(cls.pid, "VmHWM")

    @classmethod
    def tearDownClass(cls):
        growth = memory_kb(cls.pid, "VmRSS") - cls.baseline_rss
        code = cls.machine.stop()
        assert growth < 64 * 1024, f"quillhost's RSS grew by {growth} kB over the run"
        assert code == 0, f"quillhost ended with {code}"

    def setUp(self):
        self.path = self.machine.socket_path

    def assert_serving(self):
        peer = Peer(self.path)
        try:
            self.assertEqual(peer.ask({"op": "ping", "id": 1}), {"id": 1, "error": 0})
        finally:
            peer.close()

    def open_device(self):
        # The device is exclusive: the handle of an earlier test's peer may
        # still be closing on the machine's side.
        deadline = time.monotonic() + 10
        while True:
            peer = Peer(self.path)
            reply = peer.ask({"op": "openDevice", "id": 1, "path": "\\\\.\\Quillmarrow",
                              "access": GENERIC_READ_WRITE})
            if reply["status"] != STATUS_DEVICE_BUSY or time.monotonic() > deadline:
                break
            peer.close()
            time.sleep(0.05)
        self.assertEqual(reply["status"], 0, reply)
        return peer

    def test_mistyped_fields_of_every_op_are_refused(self):
        peer = Peer(self.path)
        for number, request in enumerate(MISTYPED_REQUESTS, start=1):
            reply = peer.ask(dict(request, id=number))
            self.assertEqual((reply["id"], reply["error"]), (number, ERROR_INVALID_PARAMETER), request)
            if request["op"] in ("openDevice", "openEngine"):
                # A failed open is answered, then its connection ends.
                self.assertIsNone(peer.next())
                peer.close()
                peer = Peer(self.path)
        peer.close()
        self.assert_serving()

    def test_an_unknown_op_is_an_invalid_function(self):
        peer = Peer(self.path)
        self.assertEqual(peer.ask({"op": "format", "id": 3})["error"], ERROR_INVALID_FUNCTION)
        self.assertEqual(peer.ask({"op": "ping", "id": 4})["error"], 0)
        peer.close()

    def test_broken_frames_close_only_their_connection(self):
        broken = [
            frame({"op": "ping"}),                      # no id
            frame({"op": "ping", "id": "1"}),           # a mistyped id
            struct.pack("<I", 0xFFFFFFFF) + b"{}",      # a huge length
            struct.pack("<I", 0),                       # an empty frame
            struct.pack("<I", 5) + b"[1,2]",            # not an object
            struct.pack("<I", 7) + b"{\"op\":}",        # not JSON
        ]
        for data in broken:
            peer = Peer(self.path)
            peer.send(data)
            self.assertIsNone(peer.next(), data)
            peer.close()
            self.assert_serving()

    def test_a_truncated_frame_is_dropped_with_its_connection(self):
        peer = Peer(self.path)
        peer.send(struct.pack("<I", 1000) + b"{\"op\":\"ping\"")
        peer.close()
        self.assert_serving()

    def test_a_huge_output_length_is_refused_without_allocating(self):
        hwm = memory_kb(self.pid, "VmHWM")
        peer = self.open_device()
        peer.send(frame({"op": "ioctl", "request": 1, "code": IOCTL_GET_REALTIME_SNAPSHOT,
                         "input": GLOBAL_ROW_QUERY, "outputLength": 768 * MIB}))
        done = peer.next()
        self.assertEqual((done["request"], done["status"]), (1, STATUS_INSUFFICIENT_RESOURCES))
        peer.close()
        self.assertLess(memory_kb(self.pid, "VmHWM") - hwm, 64 * 1024)
        self.assert_serving()

    def test_mistyped_ioctls_complete_as_invalid_parameters(self):
        peer = self.open_device()
        for number, fields in enumerate(MISTYPED_IOCTLS, start=1):
            done = peer.ask(dict(fields, op="ioctl", request=number))
            self.assertEqual((done["request"], done["status"]), (number, STATUS_INVALID_PARAMETER), fields)
        peer.send(frame({"op": "ioctl", "request": 99, "code": IOCTL_GET_REALTIME_SNAPSHOT,
                         "input": GLOBAL_ROW_QUERY, "outputLength": 4096}))
        done = peer.next()
        self.assertEqual((done["request"], done["status"]), (99, 0))
        peer.close()

    def test_a_million_tiny_frames(self):
        peer = self.open_device()
        tiny = frame({"op": "cancel"})
        batch = tiny * 10000
        # Cut the stream mid-frame so the reader always holds a partial one.
        stream = batch * 100
        for offset in range(0, len(stream), 65536 + len(tiny) // 2):
            peer.send(stream[offset:offset + 65536 + len(tiny) // 2])
        done = peer.ask({"op": "ioctl", "request": 1, "code": IOCTL_GET_REALTIME_SNAPSHOT,
                         "input": GLOBAL_ROW_QUERY, "outputLength": 4096})
        self.assertEqual((done["request"], done["status"]), (1, 0))
        peer.close()
        self.assert_serving()

    def test_a_silent_peer_holds_up_nobody(self):
        silent = Peer(self.path)
        self.assert_serving()
        silent.close()

    def test_200_concurrent_peers(self):
        results = []
        lock = threading.Lock()

        def one(number):
            peer = Peer(self.path)
            reply = peer.ask({"op": "ping", "id": number})
            peer.close()
            with lock:
                results.append(reply)

        threads = [threading.Thread(target=one, args=(n,)) for n in range(200)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sorted(r["id"] for r in results), list(range(200)))
        self.assertTrue(all(r["error"] == 0 for r in results))

    def test_connections_beyond_the_limit_are_refused(self):
        peers = [Peer(self.path) for _ in range(MAX_LIVE_CONNECTIONS + 20)]
        served = refused = 0
        for number, peer in enumerate(peers):
            try:
                peer.send(frame({"op": "ping", "id": number}))
            except (BrokenPipeError, ConnectionResetError):
                pass
            reply = peer.next()
            if reply == {"id": number, "error": 0}:
                served += 1
            else:
                self.assertEqual(reply, {"id": None, "error": ERROR_NO_SYSTEM_RESOURCES})
                self.assertIsNone(peer.next())
                refused += 1
        self.assertLessEqual(served, MAX_LIVE_CONNECTIONS)
        self.assertGreaterEqual(refused, 20)
        for peer in peers:
            peer.close()
        self.machine.client.wait_for(self.serves_a_fresh_peer, timeout=10, what="a free connection")

    def serves_a_fresh_peer(self):
        peer = Peer(self.path)
        try:
            return peer.ask({"op": "ping", "id": 1}) == {"id": 1, "error": 0}
        finally:
            peer.close()

    def test_50000_connections_one_after_another(self):
        connect_ping_close(self.path, 50000)
        self.assert_serving()

    def test_an_event_log_larger_than_a_frame_arrives_whole(self):
        log = os.path.join(self.machine.root, "eventlog.jsonl")
        with open(log, "a", encoding="utf-8") as f:
            for number in range(6000):
                f.write(json.dumps({"source": "hostile", "eventId": number, "text": "x" * 200}) + "\n")
        records = [r for r in self.machine.client.event_log() if r.get("source") == "hostile"]
        self.assertEqual([r["eventId"] for r in records], list(range(6000)))

    def test_test_ops_are_refused_on_a_machine_that_is_no_test_machine(self):
        for op, fields in (("driverState", {}), ("raiseNotification", {"bits": 1})):
            reply = self.machine.client.request(op, check=False, **fields)
            self.assertEqual(reply["error"], ERROR_ACCESS_DENIED, op)


class SilentPeers(unittest.TestCase):
    """As many silent peers of another account as quillhost serves of them."""

    def test_the_service_starts_and_runs_while_silent_peers_hold_every_other_connection(self):
        machine = Machine(BUILD_DIR, service_scenario(BUILD_DIR))
        self.addCleanup(machine.stop)
        machine.start()
        before_connecting = time.monotonic()
        silent = peers_of_account(machine.socket_path, NOBODY, MAX_LIVE_CONNECTIONS)
        self.addCleanup(lambda: [peer.close() for peer in silent])
        # They hold every connection of their account.
        (one_more,) = peers_of_account(machine.socket_path, NOBODY, 1)
        self.assertEqual(one_more.next(), {"id": None, "error": ERROR_NO_SYSTEM_RESOURCES})
        one_more.close()

        machine.client.start("quillsvc")
        machine.client.wait_for_state("quillsvc", RUNNING, timeout=60)
        machine.client.wait_for(lambda: "Service startup completed" in service_log(machine), timeout=30,
                                what="the service's start-up")
        self.assertEqual(machine.client.record("quilldrv")["status"]["currentState"], RUNNING)

        # Each is closed once its first frame is late, none before.
        for peer in silent:
            self.assertIsNone(peer.next())
            self.assertGreaterEqual(time.monotonic() - before_connecting, FIRST_FRAME_TIMEOUT)
        (fresh,) = peers_of_account(machine.socket_path, NOBODY, 1)
        self.assertEqual(fresh.ask({"op": "ping", "id": 1}), {"id": 1, "error": 0})
        fresh.close()
        self.assertEqual(machine.client.record("quillsvc")["status"]["currentState"], RUNNING)


def service_log(machine):
    try:
        with open(os.path.join(machine.root, DATA, "logs", "quillsvc.log"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class TestMachineOps(unittest.TestCase):
    def test_test_ops_are_served_on_a_test_machine(self):
        machine = Machine(BUILD_DIR, {"testMachine": True, "services": [
            {"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys", "start": "demand"}]})
        machine.start()
        try:
            machine.client.start("quilldrv")
            machine.client.wait_for_state("quilldrv", RUNNING)
            self.assertIn("powerTransition", machine.client.driver_state())
            self.assertEqual(machine.client.raise_notification(1), 0)
        finally:
            self.assertEqual(machine.stop(), 0)


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
