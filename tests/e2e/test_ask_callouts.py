"""Held connections through the real quillhost: the driver quilldrv loaded
by its service manager, the service's ask filters added over the engine
socket, a scenario process connecting out and accepting, and the verdicts
given over the device the way the service gives them.

Usage: test_ask_callouts.py <build dir> [unittest options]
"""

import os
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (FWP_ACTION_PERMIT, FWP_UINT8, FWPM_LAYER_ALE_AUTH_CONNECT_V4, RUNNING,
                              Client, EngineSession, Machine, filter_record)
from device_client import DeviceClient

BUILD_DIR = None
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"
SUBLAYER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A61}"
ASK_CONNECT_V4 = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A70}"
ASK_RECV_ACCEPT_V4 = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A72}"
FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = "{E1CD9FE7-F4B5-4273-96C0-592E487B8650}"
FWP_ACTION_CALLOUT_UNKNOWN = 0x4005
FWP_UINT32 = 3
FWPM_CONDITION_FLAGS = "{632CE23B-5167-435C-86D7-E903684AA80C}"
FWP_MATCH_FLAGS_ALL_SET = 6
FWP_CONDITION_FLAG_IS_LOOPBACK = 0x1
ASK_RAW_CONTEXT = 0x514D520100000000

IOCTL_GET_ASK_REQUESTS = 0x80006004
IOCTL_SET_VERDICT = 0x8000A008
ERROR_SUCCESS = 0
ERROR_NOT_FOUND = 1168
VERDICT_ALLOW, VERDICT_BLOCK = 1, 2
MAX_HELD = 512

SCENARIO = {"testMachine": True,
            "services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys"}],
            "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]},
                          {"processId": 4, "image": "C:\\Windows\\System32\\ntoskrnl.exe",
                           "user": "S-1-5-18"}]}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000,
            "remoteAddress": "198.51.100.7", "remotePort": 443}
LOOPBACK = {"localAddress": "127.0.0.1", "localPort": 50001,
            "remoteAddress": "127.0.0.1", "remotePort": 8080}
INBOUND = {"localAddress": "192.168.1.10", "localPort": 8080,
           "remoteAddress": "192.168.1.20", "remotePort": 61000, "firstPacketBytes": 100}


def ask_filter(layer, callout):
    return dict(filter_record("Quillmarrow ask", PROVIDER, SUBLAYER, action=FWP_ACTION_CALLOUT_UNKNOWN,
                              layer=layer),
                calloutKey=callout, rawContext=ASK_RAW_CONTEXT)


def loopback_permit(layer):
    """The service's loopback permit, above its ask filter."""
    flags = {"type": FWP_UINT32, "number": FWP_CONDITION_FLAG_IS_LOOPBACK, "bytes": ""}
    return dict(filter_record("Quillmarrow permit loopback", PROVIDER, SUBLAYER, action=FWP_ACTION_PERMIT,
                              layer=layer),
                weight={"type": FWP_UINT8, "number": 11, "bytes": ""},
                conditions=[{"field": FWPM_CONDITION_FLAGS, "match": FWP_MATCH_FLAGS_ALL_SET, "value": flags}])


class AskFixture(unittest.TestCase):
    """The machine with the driver started, the service's ask callouts and
    filters added and the device held by a test client."""

    scenario = SCENARIO

    def setUp(self):
        self.machine = Machine(BUILD_DIR, self.scenario)
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.machine.client.start("quilldrv")
        self.assertEqual(self.machine.client.query("quilldrv")["status"]["currentState"], RUNNING)
        # The service's part: the ask callouts' objects and filters in its
        # dynamic session, and the one device handle.
        self.service = EngineSession(self.machine.socket_path, dynamic=True)
        self.addCleanup(self.service.close)
        for layer, callout in ((FWPM_LAYER_ALE_AUTH_CONNECT_V4, ASK_CONNECT_V4),
                               (FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, ASK_RECV_ACCEPT_V4)):
            self.service.add("Callout", {"key": callout, "name": "Quillmarrow ask", "description": "",
                                         "flags": 0, "providerKey": PROVIDER, "layer": layer, "id": 0})
            self.service.add("Filter", ask_filter(layer, callout))
            self.service.add("Filter", loopback_permit(layer))
        self.device = DeviceClient(BUILD_DIR, self.machine.socket_path)
        self.addCleanup(self.device.close)
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)

    def start_connection(self, kind, endpoint):
        """The connection runs on a thread of its own: quillhost answers once
        it is decided."""
        result = {}

        def run():
            client = Client(self.machine.socket_path)
            try:
                result.update(client.connection(4100, kind=kind, timeout_ms=10000, **endpoint))
            finally:
                client.close()

        thread = threading.Thread(target=run)
        thread.start()
        return thread, result

    def held_requests(self):
        error, count, output = self.device.call(IOCTL_GET_ASK_REQUESTS, 1 << 19)
        self.assertEqual(error, ERROR_SUCCESS)
        total, records = struct.unpack_from("<II", output)
        self.assertEqual(total, count)
        held, at = [], 8
        for _ in range(records):
            size, _, request_id, direction, protocol, version, local_port, remote_port = \
                struct.unpack_from("<IIQIIIII", output, at)
            process_id, = struct.unpack_from("<I", output, at + 68)
            held.append({"id": request_id, "direction": direction, "localPort": local_port,
                         "remotePort": remote_port, "processId": process_id})
            at += size
        return held

    def wait_held(self):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            held = self.held_requests()
            if held:
                return held
            time.sleep(0.02)
        self.fail("no connection was held")

    def verdict(self, request_id, verdict):
        return self.device.call(IOCTL_SET_VERDICT, 0, struct.pack("<QII", request_id, verdict, 0).hex())[0]

    def decide(self, kind, endpoint, verdict):
        return self.decide_connection(kind, endpoint, verdict)["outcome"]

    def decide_connection(self, kind, endpoint, verdict):
        """The reply to the connection once the verdict decided it."""
        thread, result = self.start_connection(kind, endpoint)
        held = self.wait_held()
        self.assertEqual(len(held), 1)
        self.assertEqual(held[0]["processId"], 4100)
        self.assertEqual(held[0]["localPort"], endpoint["localPort"])
        self.assertEqual(held[0]["direction"], 1 if kind == "connect" else 0)
        self.assertEqual(self.verdict(held[0]["id"], verdict), ERROR_SUCCESS)
        thread.join(15)
        self.assertFalse(thread.is_alive())
        self.assertTrue(result["pended"])
        self.assertEqual(self.verdict(held[0]["id"], verdict), ERROR_NOT_FOUND)
        self.assertEqual(self.held_requests(), [])
        return result

    def hold(self, count, endpoint=OUTBOUND):
        """`count` connections that wait, each on its own local port, from one
        client: quillhost answers "waiting" at once and the driver keeps them."""
        client = Client(self.machine.socket_path)
        try:
            for i in range(count):
                port = endpoint["localPort"] + 1 + i
                reply = client.connection(4100, timeout_ms=0, **dict(endpoint, localPort=port))
                self.assertEqual(reply["outcome"], "waiting")
        finally:
            client.close()


class AskCallouts(AskFixture):
    def test_allowed_connect_goes_through(self):
        self.assertEqual(self.decide("connect", OUTBOUND, VERDICT_ALLOW), "permitted")

    def test_blocked_connect_is_refused(self):
        self.assertEqual(self.decide("connect", OUTBOUND, VERDICT_BLOCK), "blocked")

    def test_allowed_accept_is_reinjected_once_and_a_blocked_one_never(self):
        for verdict, outcome, reinjections in ((VERDICT_ALLOW, "permitted", 1), (VERDICT_BLOCK, "blocked", 0)):
            with self.subTest(verdict=verdict):
                result = self.decide_connection("accept", dict(INBOUND, localPort=INBOUND["localPort"] + verdict),
                                                verdict)
                self.assertEqual(result["outcome"], outcome)
                self.assertEqual(self.machine.client.injected_receives(result["connectionId"]), reinjections)

    def test_closing_the_device_blocks_what_is_held(self):
        thread, result = self.start_connection("connect", OUTBOUND)
        self.wait_held()
        self.device.run("close a")
        thread.join(15)
        self.assertEqual(result["outcome"], "blocked")
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)

    def test_loopback_and_system_are_never_asked(self):
        client = self.machine.client
        loopback = client.connection(4100, "connect", **LOOPBACK)
        self.assertEqual((loopback["outcome"], loopback["pended"]), ("permitted", False))
        system = client.connection(4, "connect", **OUTBOUND)
        self.assertEqual((system["outcome"], system["pended"]), ("permitted", False))
        self.assertEqual(self.held_requests(), [])

    def test_the_513th_held_connection_blocks_the_oldest(self):
        thread, oldest = self.start_connection("connect", OUTBOUND)
        first = self.wait_held()[0]
        self.hold(MAX_HELD - 1)
        held = self.held_requests()
        self.assertEqual(len(held), MAX_HELD)
        self.assertEqual(held[0]["id"], first["id"])
        self.assertTrue(thread.is_alive())

        self.hold(1, dict(OUTBOUND, localPort=OUTBOUND["localPort"] + MAX_HELD))
        thread.join(15)
        self.assertEqual((oldest["outcome"], oldest["pended"]), ("blocked", True))
        held = self.held_requests()
        self.assertEqual(len(held), MAX_HELD)
        self.assertNotIn(first["id"], [request["id"] for request in held])
        self.assertEqual(self.verdict(first["id"], VERDICT_ALLOW), ERROR_NOT_FOUND)


class HeldConnectionExpiry(AskFixture):
    """On the machine's manual clock: a held connection nobody decides."""

    scenario = dict(SCENARIO, manualClock=True)

    def test_no_verdict_blocks_it_after_60_seconds(self):
        thread, result = self.start_connection("connect", OUTBOUND)
        held = self.wait_held()
        self.machine.client.advance_clock(59)
        self.assertEqual(self.held_requests(), held)
        self.assertTrue(thread.is_alive())

        self.machine.client.advance_clock(1)
        thread.join(15)
        self.assertEqual((result["outcome"], result["pended"]), ("blocked", True))
        self.assertEqual(self.held_requests(), [])
        self.assertEqual(self.verdict(held[0]["id"], VERDICT_ALLOW), ERROR_NOT_FOUND)


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
