"""The simulated machine's filtering engine reached over quillhost's socket:
persistent objects outlive a restart of quillhost, a dynamic session's
objects go with its connection, the scenario's processes' connections are
decided by the filters added there, and a filter that names the driver's
callout is decided by the driver once it is loaded.

Usage: test_filtering_engine.py <build dir> [unittest options]
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (FWP_ACTION_PERMIT, FWPM_LAYER_ALE_AUTH_CONNECT_V4, EngineSession, HostError,
                              Machine, filter_record, provider_record, sublayer_record)

BUILD_DIR = None
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"
SUBLAYER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A61}"
# The service's ask callout on the IPv4 connect layer and its filter's
# context; the driver registers the callout.
ASK_CONNECT_V4 = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A70}"
ASK_RAW_CONTEXT = 0x514D520100000000
FWP_ACTION_CALLOUT_UNKNOWN = 0x4005
SYSTEM = 4
# The application id of C:\Apps\a.exe: its lower-case device path in
# UTF-16LE with its terminator.
APP_ID = "".join(f"{ord(c):02x}00" for c in "\\device\\harddiskvolume3\\apps\\a.exe") + "0000"
SCENARIO = {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys"}],
            "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]},
                          {"processId": SYSTEM, "image": "C:\\Windows\\System32\\ntoskrnl.exe",
                           "user": "S-1-5-18"}]}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000,
            "remoteAddress": "198.51.100.7", "remotePort": 443}


class FilteringEngine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quillhost-engine-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.machine = Machine(BUILD_DIR, SCENARIO, root=self.root)
        self.addCleanup(lambda: self.machine.stop())  # the machine of the last restart
        self.machine.start()

    def session(self, dynamic=False):
        return EngineSession(self.machine.socket_path, dynamic)

    def restart(self):
        self.machine.stop()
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

    def ask_outcomes(self, add_provider):
        """{process id: (outcome, decided by the ask filter, pended)} of a
        connection of System and one of a.exe while the service's ask filter
        is in the engine (in a dynamic session, with the provider and the
        sublayer when `add_provider`; closed after)."""
        session = self.session(dynamic=True)
        if add_provider:
            session.add("Provider", provider_record(PROVIDER, persistent=False))
            session.add("Sublayer", sublayer_record(SUBLAYER, PROVIDER, persistent=False))
        session.add("Callout", {"key": ASK_CONNECT_V4, "name": "Quillmarrow ask", "description": "",
                                "flags": 0, "providerKey": PROVIDER, "layer": FWPM_LAYER_ALE_AUTH_CONNECT_V4,
                                "id": 0})
        ask = session.add("Filter", dict(filter_record("Quillmarrow ask", PROVIDER, SUBLAYER,
                                                       action=FWP_ACTION_CALLOUT_UNKNOWN),
                                         calloutKey=ASK_CONNECT_V4, rawContext=ASK_RAW_CONTEXT))
        outcomes = {}
        for process_id, port in ((SYSTEM, 50001), (4100, 50002)):
            reply = self.machine.client.connection(process_id, "connect", **dict(OUTBOUND, localPort=port))
            outcomes[process_id] = (reply["outcome"], reply["filterId"] == ask, reply["pended"])
        session.close()
        return outcomes

    def test_the_driver_and_user_mode_share_the_engine(self):
        host = self.machine.client
        # Without the driver the ask filter's callout is not registered: its
        # filter blocks everything.
        self.assertEqual(self.ask_outcomes(add_provider=True),
                         {SYSTEM: ("blocked", True, False), 4100: ("blocked", True, False)})
        host.start("quilldrv")
        observer = self.session()
        handle = observer.call("createCalloutEnum")["handle"]
        callouts = observer.call("enumCallouts", handle=handle, count=100)["items"]
        self.assertTrue(callouts, "the driver's callouts are in the machine's engine")
        keys = {c["key"] for c in callouts}
        self.assertTrue(any(f["calloutKey"] in keys for f in observer.filters()),
                        "the driver's filters name its callouts")
        observer.close()
        # The driver's ask callout decides: System is never asked and goes
        # on; a.exe cannot be held without a service on the device and stays
        # blocked.
        self.assertEqual(self.ask_outcomes(add_provider=False),
                         {SYSTEM: ("permitted", False, False), 4100: ("blocked", True, False)})


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
