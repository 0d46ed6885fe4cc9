"""Discarded traffic from quillhost's simulated network through the real quilldrv and quillsvc to a UI pipe client:
30 inbound TCP discards from 192.168.1.50 to 25 local ports are recorded by the driver's discard callouts, drained,
stored and announced with "discards.changed", analysed into a "portScan" event that "security.list_events" shows,
and read back through "discards.list" (one by one and grouped), "discards.get_event_detail" and
"discards.get_summary"; an inbound UDP 5353 discard of another host becomes "mdns" background after
"discards.inspect"; the sqlite3 tool counts the stored rows. A program the user denied connects again: the
engine refuses it with the service's block rule, and its discard carries the program's identity and, in
"recordedAttribution", that rule.

Usage: test_discard_pipeline.py <build dir> [unittest options]
"""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import Client, service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
# Unsigned programs and a client that is always connected: only the user decides.
ASK_CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
USER = "alice"
DENIED_PID, DENIED_IMAGE = 4501, "C:\\Apps\\discarded.exe"
OUTBOUND = {"localAddress": "192.168.1.10", "remoteAddress": "198.51.100.7", "remotePort": 443}
SOURCE = "192.168.1.50"
CHATTER = "192.168.1.60"
LOCAL = "192.168.1.10"
PORTS = list(range(1000, 1025))  # 25 ports; the first five are hit twice
SENT = [(port, 40000 + i) for i, port in enumerate(PORTS + PORTS[:5])]


def sqlite(path, sql):
    done = subprocess.run(["sqlite3", "-batch", path, sql], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"sqlite3 failed: {done.stderr}")
    return done.stdout.strip()


class DiscardPipeline(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, service_scenario(BUILD_DIR, test_machine=True), CONFIG)

    def request(self, client, method, params):
        reply = client.request(method, json.dumps(params)).envelope
        self.assertTrue(reply.success, f"{method}: {reply.message}; {self.service.logs()}")
        return json.loads(reply.message)

    def events_until(self, client, done, what, timeout=60):
        """Events of the session (topic, body) until `done` holds for the ones read so far."""
        seen = []
        deadline = time.monotonic() + timeout
        while not done(seen):
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"{what}: only {seen}; {self.service.logs()}")
            try:
                frame = client.read_event(timeout=left)
            except TimeoutError:
                self.fail(f"{what}: only {seen}; {self.service.logs()}")
            seen.append((frame.envelope.method, json.loads(frame.envelope.message or "null")))
        return seen

    def test_discards_of_a_port_scan_are_stored_announced_analysed_and_listed(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            for local_port, remote_port in SENT:
                classified = self.host.request("discard", layer="inboundTransport", protocol=6,
                                               localAddress=LOCAL, localPort=local_port, remoteAddress=SOURCE,
                                               remotePort=remote_port, interfaceIndex=7, discardModule=1,
                                               discardReason=2, packetBytes=40)
                self.assertEqual(classified["classified"], 1)

            def stored_all(seen):
                return sum(body["eventCount"] for topic, body in seen if topic == "discards.changed") >= len(SENT)

            def scan_announced(seen):
                return any(topic == "security.events_changed" and
                           any(e.get("category") == "portScan" for e in body.get("events", []))
                           for topic, body in seen)

            seen = self.events_until(client, lambda s: stored_all(s) and scan_announced(s),
                                     "the stored discards and the scan")
            self.assertEqual(sum(body["eventCount"] for topic, body in seen if topic == "discards.changed"), len(SENT))

            listed = self.request(client, "security.list_events", {})
            scans = [e for e in listed["threats"] if e["category"] == "portScan"]
            self.assertEqual([e["ip"] for e in scans], [SOURCE], listed)

            events = self.request(client, "discards.list", {"limit": 500})
            self.assertEqual(events["matchedCount"], len(SENT))
            self.assertEqual(sorted((e["localPort"], e["remotePort"]) for e in events["events"]), sorted(SENT))
            first = events["events"][0]
            self.assertEqual((first["direction"], first["zone"], first["layerKind"], first["protocol"],
                              first["remoteAddr"], first["localAddr"], first["interfaceIndex"]),
                             (0, 0, "inboundTransport", 6, SOURCE, LOCAL, 7))
            self.assertEqual([e["id"] for e in events["events"]], sorted((e["id"] for e in events["events"]),
                                                                          reverse=True))

            grouped = self.request(client, "discards.list", {"grouped": True, "limit": 500})
            self.assertEqual(grouped["matchedCount"], len(PORTS))
            counts = {g["event"]["localPort"]: g["eventCount"] for g in grouped["groups"]}
            self.assertEqual(counts, {port: 2 if port in PORTS[:5] else 1 for port in PORTS})

            detail = self.request(client, "discards.get_event_detail", {"id": first["id"]})
            self.assertEqual(detail["event"], first)
            self.assertEqual(detail["recentActivity"]["kind"], "inbound")
            self.assertEqual(sum(a["attempts"] for a in detail["recentActivity"]["inbound"]), len(SENT))

            summary = self.request(client, "discards.get_summary", {})
            totals = summary["totals"]
            self.assertEqual((totals["events"], totals["packets"], totals["inboundDrops"], totals["localNetwork"],
                              totals["internet"]), (len(SENT), len(SENT), len(SENT), len(SENT), 0))
            self.assertEqual([r["ip"] for r in summary["topRemotes"]], [SOURCE])
            top = summary["topLocalPorts"]
            self.assertEqual(len(top), 8)
            self.assertEqual(sorted(p["port"] for p in top[:5]), PORTS[:5])
            self.assertEqual([p["packets"] for p in top], [2] * 5 + [1] * 3)
            self.assertIsNotNone(summary["telemetry"])

            # An mDNS packet from another host is background once inspected.
            self.host.request("discard", layer="inboundTransport", protocol=17, localAddress=LOCAL, localPort=5353,
                              remoteAddress=CHATTER, remotePort=5353, interfaceIndex=7, packetBytes=60)
            self.events_until(client, lambda s: any(topic == "discards.changed" and body["eventCount"] > 0
                                                    for topic, body in s), "the mDNS discard")
            self.assertEqual(self.request(client, "discards.list", {"cause": "background"})["matchedCount"], 0)
            inspected = self.request(client, "discards.inspect", {})
            self.assertEqual([p["key"] for p in inspected["patterns"]], ["mdns"], inspected)
            background = self.request(client, "discards.list", {"cause": "background"})
            self.assertEqual(background["matchedCount"], 1)
            self.assertEqual({(e["remoteAddr"], e["noiseKey"], e["resolutionStatus"]) for e in background["events"]},
                             {(CHATTER, "mdns", 1)})
        self.service.stop()
        self.assertEqual(sqlite(self.database_path, "SELECT COUNT(*) FROM discardEvents;"), str(len(SENT) + 1))


class BlockRuleDiscard(ServiceMachineTest):
    def setUp(self):
        machine = service_scenario(BUILD_DIR, test_machine=True)
        machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
        machine["processes"] = [{"processId": DENIED_PID, "image": DENIED_IMAGE, "user": USER,
                                 "groups": ["S-1-5-32-545"]}]
        self.start_machine(BUILD_DIR, machine, ASK_CONFIG)
        drive, rest = DENIED_IMAGE.split(":\\", 1)
        target = os.path.join(self.machine.root, drive, *rest.split("\\"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(b"MZ")

    def request(self, client, method, params):
        reply = client.request(method, json.dumps(params)).envelope
        self.assertTrue(reply.success, f"{method}: {reply.message}; {self.service.logs()}")
        return json.loads(reply.message)

    def test_the_discard_of_a_denied_program_names_its_identity_and_rule(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            held = {}

            def connect():
                other = Client(self.machine.socket_path)
                try:
                    held.update(other.connection(DENIED_PID, kind="connect", timeout_ms=60000, localPort=50300,
                                                 **OUTBOUND))
                finally:
                    other.close()

            thread = threading.Thread(target=connect, daemon=True)
            thread.start()

            def pending():
                entries = self.request(client, "firewall.list_pending_requests", {})["requests"]
                return next((e for e in entries if e["path"].lower() == DENIED_IMAGE.lower()), None)

            entry = self.host.wait_for(pending, timeout=30, what="the held connection's pending entry")
            identity = entry["appIdentityId"]
            self.assertEqual(self.request(client, "firewall.resolve_request",
                                          {"appIdentityId": identity, "action": "deny"})["resolved"], 1)
            thread.join(60)
            self.assertEqual(held.get("outcome"), "blocked", held)

            blocked = self.host.connection(DENIED_PID, kind="connect", timeout_ms=2000, localPort=50301, **OUTBOUND)
            self.assertEqual(blocked["outcome"], "blocked", blocked)

            def discard():
                events = self.request(client, "discards.list", {"direction": 1, "localPort": 50301})
                return events["events"][0] if events["events"] else None

            event = self.host.wait_for(discard, timeout=30, what="the blocked connection's discard")
            self.assertEqual((event["layerKind"], event["filterId"], event["remoteAddr"], event["appIdentityId"]),
                             ("aleAuthConnect", blocked["filterId"], OUTBOUND["remoteAddress"], identity))
            self.assertEqual(event["processId"], DENIED_PID)
            detail = self.request(client, "discards.get_event_detail", {"id": event["id"]})
            rule = detail["recordedAttribution"]
            self.assertIsNotNone(rule, detail)
            self.assertEqual((rule["filterId"], rule["appIdentityId"], rule["decision"], rule["retiredTime"]),
                             (blocked["filterId"], identity, "deny", 0))
        self.service.stop()


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
