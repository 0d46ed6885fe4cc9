"""The simulated machine's filtering engine reached over quillhost's socket:
persistent objects outlive a restart of quillhost, a dynamic session's
objects go with its connection, and the scenario's processes' connections
are decided by the filters added there.

Usage: test_filtering_engine.py <build dir> [unittest options]
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (FWP_ACTION_PERMIT, EngineSession, HostError, Machine,
                              filter_record, provider_record, sublayer_record)

BUILD_DIR = None
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"
SUBLAYER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A61}"
# The application id of C:\Apps\a.exe: its lower-case device path in
# UTF-16LE with its terminator.
APP_ID = "".join(f"{ord(c):02x}00" for c in "\\device\\harddiskvolume3\\apps\\a.exe") + "0000"
SCENARIO = {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys"}],
            "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]}]}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000,
            "remoteAddress": "198.51.100.7", "remotePort": 443}


class FilteringEngine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quillhost-engine-")
        self.machine = Machine(BUILD_DIR, SCENARIO, root=self.root)
        self.machine.start()

    def tearDown(self):
        self.machine.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def session(self, dynamic=False):
        return EngineSession(self.machine.socket_path, dynamic)

    def restart(self):
        self.assertEqual(self.machine.stop(), 0)
        self.machine = Machine(BUILD_DIR, SCENARIO, root=self.root)
        self.machine.start()

    def test_persistent_objects_survive_a_restart(self):
        self.assertEqual(self.machine.client.bfe_state(), 3)
        plain = self.session()
        plain.add("Provider", provider_record(PROVIDER))
        plain.add("Sublayer", sublayer_record(SUBLAYER, PROVIDER))
        kept = plain.add("Filter", filter_record("kept", PROVIDER, SUBLAYER, APP_ID,
                                                 FWP_ACTION_PERMIT, persistent=True))
        engine_owned = plain.add("Filter", filter_record("engine-owned", PROVIDER, SUBLAYER))
        dynamic = self.session(dynamic=True)
        session_owned = dynamic.add("Filter", filter_record("session-owned", PROVIDER, SUBLAYER))
        before = plain.get_filter(kept)
        self.assertEqual(before["conditions"][0]["value"]["bytes"], APP_ID)

        plain.drop()
        dynamic.drop()
        self.restart()
        after = self.session()
        self.assertEqual(after.get_filter(kept), before)
        self.assertIsNone(after.get_filter(engine_owned))
        self.assertIsNone(after.get_filter(session_owned))
        self.assertEqual([f["name"] for f in after.filters()], ["kept"])
        self.assertEqual(after.call("getSublayer", key=SUBLAYER)["object"]["weight"], 0xFF00)
        after.close()

    def test_dynamic_objects_go_with_the_connection(self):
        observer = self.session()
        observer.add("Provider", provider_record(PROVIDER, persistent=False))
        observer.add("Sublayer", sublayer_record(SUBLAYER, PROVIDER, persistent=False))
        dropped = self.session(dynamic=True)
        first = dropped.add("Filter", filter_record("dropped", PROVIDER, SUBLAYER))
        closed = self.session(dynamic=True)
        second = closed.add("Filter", filter_record("closed", PROVIDER, SUBLAYER))
        self.assertEqual(len(observer.filters()), 2)

        closed.close()
        self.assertIsNone(observer.get_filter(second))
        dropped.drop()
        deadline = time.monotonic() + 5
        while observer.get_filter(first) is not None:
            self.assertLess(time.monotonic(), deadline, "the dropped session's filter stayed")
            time.sleep(0.01)
        self.assertEqual(observer.filters(), [])
        observer.close()

    def test_connections_of_a_scenario_process_meet_the_filters(self):
        host = self.machine.client
        first = host.connection(4100, "connect", **OUTBOUND)
        self.assertEqual(first["outcome"], "permitted")
        self.assertEqual(host.close_connection(first["connectionId"]), 0)

        rules = self.session()
        rules.add("Provider", provider_record(PROVIDER, persistent=False))
        rules.add("Sublayer", sublayer_record(SUBLAYER, PROVIDER, persistent=False))
        block = rules.add("Filter", filter_record("block a.exe", PROVIDER, SUBLAYER, APP_ID))
        blocked = host.connection(4100, "connect", **OUTBOUND)
        self.assertEqual((blocked["outcome"], blocked["filterId"], blocked["pended"]), ("blocked", block, False))
        # The filter is on the connect layer: listening is still allowed.
        listening = host.connection(4100, "listen", localAddress="0.0.0.0", localPort=8080)
        self.assertEqual(listening["outcome"], "permitted")

        with self.assertRaises(HostError) as unknown:
            host.connection(999, "connect", **OUTBOUND)
        self.assertEqual(unknown.exception.error, 1168)
        with self.assertRaises(HostError) as bad:
            host.connection(4100, "connect", localAddress="not an address", remoteAddress="198.51.100.7")
        self.assertEqual(bad.exception.error, 87)
        rules.close()

    def test_the_driver_and_user_mode_share_the_engine(self):
        host = self.machine.client
        host.start("quilldrv")
        observer = self.session()
        handle = observer.call("createCalloutEnum")["handle"]
        callouts = observer.call("enumCallouts", handle=handle, count=100)["items"]
        self.assertTrue(callouts, "the driver's callouts are in the machine's engine")
        keys = {c["key"] for c in callouts}
        self.assertTrue(any(f["calloutKey"] in keys for f in observer.filters()),
                        "the driver's filters name its callouts")
        # The connection's classify runs through the driver's callouts.
        self.assertEqual(host.connection(4100, "connect", **OUTBOUND)["outcome"], "permitted")
        observer.close()


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
