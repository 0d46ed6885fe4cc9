"""The service's filters in the machine's filtering engine, with the real
quillhost, quillsvc and quilldrv: stored decisions installed at start-up,
what the driver then decides on its own and what it holds for an ask, the
emergency stop, the service's own exemption, and the dynamic session that
takes every filter of the service with it when the service stops.

Usage: test_firewall_filters.py <build dir> [unittest options]
"""

import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import EngineSession, Machine, install_program, quillsvc_path, service_scenario
from service_fixture import Service

BUILD_DIR = None
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"
SUBLAYER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A61}"
FWP_ACTION_PERMIT = 0x1002
SERVICE_IMAGE = "C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe"
ALLOW, BLOCK = 1, 2
# The service's own filters (the driver's share the provider and sublayer).
SERVICE_DESCRIPTIONS = ("Quillmarrow ASK filter", "Quillmarrow loopback exemption",
                        "Quillmarrow emergency traffic stop", "Quillmarrow runtime app firewall rule")

PROGRAMS = {4201: "C:\\Apps\\blocked.exe", 4202: "C:\\Apps\\inbound-only.exe", 4203: "C:\\Apps\\unknown.exe",
            4204: SERVICE_IMAGE}
# Stored decisions: path -> (inbound, outbound).
DECISIONS = {"C:\\Apps\\blocked.exe": (0, BLOCK), "C:\\Apps\\inbound-only.exe": (ALLOW, 0)}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000, "remoteAddress": "198.51.100.7",
            "remotePort": 443}
LOOPBACK = {"localAddress": "127.0.0.1", "localPort": 50001, "remoteAddress": "127.0.0.1", "remotePort": 8080}


def scenario():
    machine = service_scenario(BUILD_DIR)
    machine["users"] = [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": pid, "image": image, "user": "alice", "groups": ["S-1-5-32-545"]}
                            for pid, image in PROGRAMS.items()]
    return machine


def host_path(root, windows_path):
    drive, rest = windows_path.split(":\\", 1)
    return os.path.join(root, drive, *rest.split("\\"))


class FirewallFilters(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, scenario())
        self.addCleanup(self.machine.stop)
        service = install_program(self.machine, quillsvc_path(BUILD_DIR), os.path.join("service", "quillsvc.exe"))
        next(s for s in self.machine.scenario["services"] if s["name"] == "quillsvc")["image"] = service
        for image in PROGRAMS.values():
            if image != SERVICE_IMAGE:
                target = host_path(self.machine.root, image)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(b"MZ")
        self.machine.start()
        self.host = self.machine.client
        self.service = Service(self.machine)

    # --- the service ---

    def write_config(self, text):
        with open(self.service.path("quillsvc-config.yaml"), "w") as f:
            f.write(text)

    def store_decisions(self, decisions):
        """Writes decisions into the service's database, which a first run created."""
        now = int(time.time())
        with sqlite3.connect(self.service.path("quill-stats.db")) as db:
            for path, (inbound, outbound) in decisions.items():
                identity = db.execute("INSERT INTO appIdentities (identityKind, identityKey, memberCount, "
                                      "createdTime, updatedTime) VALUES ('path', ?, 1, ?, ?)",
                                      (path.lower(), now, now)).lastrowid
                db.execute("INSERT INTO apps (appIdentityId, sid, path, sidType, createdTime, updatedTime) "
                           "VALUES (?, '', ?, 'user', ?, ?)", (identity, path, now, now))
                db.execute("INSERT INTO appIdentityFirewallPolicy (appIdentityId, fwActionIn, fwActionOut, "
                           "updatedTime) VALUES (?, ?, ?, ?)", (identity, inbound, outbound, now))

    def run_service_with(self, config="", decisions=None):
        """A first run makes the data folder and the database; the second runs with the settings and decisions."""
        self.service.start()
        self.service.stop()
        self.write_config(config)
        self.store_decisions(decisions or {})
        self.service.start()

    # --- the machine ---

    def connect(self, pid, endpoint=OUTBOUND, timeout_ms=2000):
        return self.host.connection(pid, "connect", timeout_ms=timeout_ms, **endpoint)

    def service_filters(self):
        engine = EngineSession(self.machine.socket_path)
        try:
            return [f for f in engine.filters() if f["providerKey"] == PROVIDER and f["sublayer"] == SUBLAYER
                    and f["description"].startswith(SERVICE_DESCRIPTIONS)]
        finally:
            engine.close()

    def filter_name(self, filter_id):
        engine = EngineSession(self.machine.socket_path)
        try:
            found = engine.get_filter(filter_id)
            return found["name"] if found else None
        finally:
            engine.close()

    # --- tests ---

    def test_stored_decisions_decide_without_an_ask_and_the_rest_is_held(self):
        # No desktop program is connected: without this the service would let the rest through once.
        self.run_service_with(config="firewallAutoAllowWhenClientClosed: false\n", decisions=DECISIONS)
        self.assertIn("Firewall transition identity-scope-v1 committed", self.service.log())

        blocked = self.connect(4201)
        self.assertEqual((blocked["outcome"], blocked["pended"]), ("blocked", False), blocked)
        self.assertEqual(self.filter_name(blocked["filterId"]), "Quillmarrow block path")

        # An inbound allow says nothing about outbound: the driver holds it for an ask.
        for pid in (4202, 4203):
            held = self.connect(pid, timeout_ms=500)
            self.assertEqual((held["outcome"], held["pended"]), ("waiting", True), (pid, held))

        # Loopback never reaches the ask filters.
        loopback = self.connect(4203, LOOPBACK)
        self.assertEqual((loopback["outcome"], loopback["pended"]), ("permitted", False), loopback)
        self.assertEqual(self.filter_name(loopback["filterId"]), "Quillmarrow permit loopback")

    def test_the_service_own_traffic_passes_a_plain_permit(self):
        self.run_service_with()
        own = self.connect(4204)
        self.assertEqual((own["outcome"], own["pended"]), ("permitted", False), own)
        exemptions = [f for f in self.service_filters() if f["name"] == "Quillmarrow permit path"]
        self.assertEqual(len(exemptions), 4, "one on each connect and accept layer")
        for exemption in exemptions:
            self.assertEqual((exemption["action"], exemption["rawContext"]), (FWP_ACTION_PERMIT, 0), exemption)
        self.assertIn(own["filterId"], [f["id"] for f in exemptions])

    def test_the_emergency_stop_blocks_all_but_loopback(self):
        self.run_service_with(config="emergencyTrafficStopEnabled: true\n", decisions=DECISIONS)
        for pid in PROGRAMS:
            outcome = self.connect(pid)
            self.assertEqual((outcome["outcome"], outcome["pended"]), ("blocked", False), (pid, outcome))
            # A block rule weighs as much as the emergency stop: either may be the one that decides.
            if pid != 4201:
                self.assertEqual(self.filter_name(outcome["filterId"]), "Quillmarrow emergency stop outbound IPv4")
        loopback = self.connect(4203, LOOPBACK)
        self.assertEqual(loopback["outcome"], "permitted", loopback)

    def test_the_service_filters_end_with_the_service_and_its_provider_stays(self):
        self.run_service_with(decisions=DECISIONS)
        names = sorted(f["name"] for f in self.service_filters())
        self.assertEqual(names.count("Quillmarrow permit loopback"), 4)
        self.assertEqual(names.count("Quillmarrow block path"), 2, names)
        self.assertEqual(names.count("Quillmarrow permit path"), 4 + 2, names)

        self.service.stop()
        self.assertEqual(self.service_filters(), [])
        engine = EngineSession(self.machine.socket_path)
        try:
            self.assertEqual(engine.call("getProvider", key=PROVIDER)["object"]["key"], PROVIDER)
            self.assertEqual(engine.call("getSublayer", key=SUBLAYER)["object"]["key"], SUBLAYER)
        finally:
            engine.close()
        # Without the service the driver's own filters stay and nothing asks.
        self.assertEqual(self.connect(4203)["outcome"], "permitted")


class SavedEngineState(unittest.TestCase):
    def test_a_saved_state_that_does_not_parse_is_refused_and_kept(self):
        root = tempfile.mkdtemp(prefix="quillhost-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        state = os.path.join(root, "bfe", "wfp-state.json")
        os.makedirs(os.path.dirname(state))
        broken = b'{"providers": [{"key": "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}", "name": '
        with open(state, "wb") as f:
            f.write(broken)
        machine = Machine(BUILD_DIR, scenario(), root=root)
        with self.assertRaises(RuntimeError) as refused:
            machine.start()
        self.assertIn("The filtering engine cannot read its saved state", str(refused.exception))
        with open(state, "rb") as f:
            self.assertEqual(f.read(), broken, "the file is left for inspection")


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
