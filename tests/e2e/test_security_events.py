"""The security-event requests with the real quillhost, quilldrv and quillsvc: after a first start the service is
stopped and its database seeded with the sqlite3 tool (events of every category, a probe event with an address and
no device, names inside and outside its window, a device with hardware address 52:54:00:12:34:56 and 100 discards of
the probe's subject of which 89 are mDNS chatter). Started again, it lists, details, acknowledges, mutes and
analyses them through the UI pipe; the sqlite3 tool reads the changes back, and a restart keeps them.

Usage: test_security_events.py <build dir> [unittest options]
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import FILETIME_UNIX_EPOCH, ServiceMachineTest, machine_time, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"

# (category, severity) of every kind of event the service records.
CATEGORIES = [
    ("gatewayMacChange", 80), ("gatewayMacChangeNotice", 30), ("rogueRouter", 75), ("newDevice", 20),
    ("macFanout", 50), ("ipAddressConflict", 60), ("routerSshAvailable", 25), ("routerSshKeyObserved", 10),
    ("routerSshEnabled", 45), ("routerTlsKeyObserved", 10), ("routerSshKeyChanged", 90),
    ("routerKeyFirstObserved", 5),
]
PROBE_SOURCE = "c0a80132"  # 192.168.1.50: scans, has a name, no device
DEVICE_ADDRESS = "c0a8013c"  # 192.168.1.60: the device's
DEVICE_MAC = "525400123456"


def sqlite(path, sql):
    done = subprocess.run(["sqlite3", "-batch", path, sql], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"sqlite3 failed: {done.stderr}")
    return done.stdout.strip()


class SecurityEvents(ServiceMachineTest):
    def setUp(self):
        machine = service_scenario(BUILD_DIR, test_machine=True)
        machine["manualClock"] = True  # the seeded times and the analysis's day stay where the test put them
        self.start_machine(BUILD_DIR, machine, CONFIG)

    def seed(self):
        now = machine_time(self.machine) // 10 ** 7
        self.now = now
        rows = [f"('{category}', {severity}, {now - 3000}, {now - 2000 - i}, 7, 4, x'c0a801{10 + i:02x}', "
                f"NULL, NULL, 'seeded')" for i, (category, severity) in enumerate(CATEGORIES)]
        sql = ["INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName, bestIpAddr, bestMacAddr) "
               f"VALUES({now - 5000}, {now - 10}, 60, 'kvm-guest', x'{DEVICE_ADDRESS}', x'{DEVICE_MAC}');",
               "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
               f"interfaceIndex, addressFamily, ipAddr, macAddr) VALUES((SELECT MAX(id) FROM localDevices), {now - 5000}, {now - 10}, 'neighbor', "
               f"'seeded', 60, 7, 4, x'{DEVICE_ADDRESS}', x'{DEVICE_MAC}');",
               "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, "
               "addressFamily, ipAddr, macAddr, deviceId, detail) VALUES " + ", ".join(rows) + ";",
               "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, "
               f"addressFamily, ipAddr, detail) VALUES('portScan', 70, {now - 900}, {now - 600}, 7, 4, "
               f"x'{PROBE_SOURCE}', 'Port scan from 192.168.1.50');",
               "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, "
               f"addressFamily, ipAddr, macAddr, deviceId, detail) VALUES('sensitivePortProbe', 65, {now - 800}, "
               f"{now - 700}, 7, 4, x'{DEVICE_ADDRESS}', x'{DEVICE_MAC}', (SELECT MAX(id) FROM localDevices), "
               "'Probe of SSH');",
               # A name of the scan's window, one last seen 400 s before it (left out) and one never named.
               "INSERT INTO ipMetadata(addressFamily, address, name, normalizedName, source, recordType, confidence, "
               f"firstSeen, lastSeen, expiresAt, hitCount) VALUES(4, x'{PROBE_SOURCE}', 'nas.lan', 'nas.lan', "
               f"'dnsCache', 'A', 80, {now - 1000}, {now - 700}, 0, 3), (4, x'{PROBE_SOURCE}', 'old.lan', "
               f"'old.lan', 'dnsCache', 'A', 90, {now - 2000}, {now - 1300}, 0, 1), (4, x'{PROBE_SOURCE}', '', "
               f"'', 'dnsQuery', 'A', 99, {now - 1000}, {now - 700}, 0, 1);"]
        event_time = (now - 500) * 10 ** 7 + FILETIME_UNIX_EPOCH
        for count, protocol, port in ((89, 17, 5353), (11, 6, 22)):
            sql.append(
                f"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {count}) INSERT INTO "
                "discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
                "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
                f"discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) SELECT {event_time} + i, "
                f"0, 44, 0, 0, 4, {protocol}, x'c0a8010a', x'{PROBE_SOURCE}', {port}, 40000 + i, 7, 0, 1, 1, 4, 0, 4, "
                "0, 1, 1 FROM n;")
        sqlite(self.database_path, "\n".join(sql))

    def request(self, client, method, params):
        reply = client.request(method, json.dumps(params)).envelope
        self.assertTrue(reply.success, f"{method}: {reply.message}; {self.service.logs()}")
        return json.loads(reply.message)

    def ids(self):
        rows = sqlite(self.database_path, "SELECT category, id FROM localSecurityEvents;").splitlines()
        return {category: int(id) for category, id in (row.split("|") for row in rows)}

    def stored(self, id):
        return sqlite(self.database_path, "SELECT acknowledged, muted, analysisStatus, analysisSource, analysisJson "
                                          f"FROM localSecurityEvents WHERE id = {id};")

    def test_lists_details_acknowledges_mutes_and_analyses_seeded_events(self):
        self.service.start()
        self.service.stop()
        self.seed()
        ids = self.ids()
        probe, device_event = ids["portScan"], ids["sensitivePortProbe"]

        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            listed = self.request(client, "security.list_events", {})
            self.assertEqual(list(listed), ["threats", "info", "infoTotal", "infoUnacknowledged", "unacknowledgedIds"])
            self.assertEqual(sorted(e["category"] for e in listed["threats"]),
                             sorted(c for c, s in CATEGORIES + [("portScan", 70), ("sensitivePortProbe", 65)]
                                    if s >= 40))
            self.assertEqual(sorted(e["category"] for e in listed["info"]), sorted(c for c, s in CATEGORIES if s < 40))
            self.assertEqual((listed["infoTotal"], listed["infoUnacknowledged"]), (6, 6))
            self.assertEqual(listed["unacknowledgedIds"], sorted(ids.values()))
            scan = next(e for e in listed["threats"] if e["id"] == probe)
            self.assertEqual((scan["ip"], scan["sourceName"], scan["sourceNameAssociation"], scan["sourceMac"],
                              scan["sourceMacAssociation"]), ("192.168.1.50", "nas.lan", "observedHostname", "",
                                                              "none"))

            detail = self.request(client, "security.get_event_detail", {"id": probe})
            self.assertEqual(detail["event"], scan)
            self.assertEqual([n["name"] for n in detail["ipNames"]], ["nas.lan"])
            self.assertEqual((detail["binding"], detail["device"], detail["deviceAssociation"], detail["app"]),
                             (None, None, "none", None))
            self.assertEqual(sorted((a["localPort"], a["protocol"], a["attempts"])
                                    for a in detail["recentActivity"]["inbound"]), [(22, 6, 11), (5353, 17, 89)])
            self.assertIsNone(detail["analysis"])

            recorded = self.request(client, "security.get_event_detail", {"id": device_event})
            self.assertEqual(recorded["deviceAssociation"], "recorded")
            self.assertEqual((recorded["device"]["displayName"], recorded["device"]["mac"],
                              recorded["device"]["macLocallyAdministered"]), ("kvm-guest", "52:54:00:12:34:56", True))
            self.assertEqual((recorded["event"]["sourceName"], recorded["event"]["sourceNameAssociation"],
                              recorded["event"]["sourceMac"], recorded["event"]["sourceMacAssociation"]),
                             ("kvm-guest", "recordedDevice", "52:54:00:12:34:56", "event"))
            self.assertTrue(recorded["macLocallyAdministered"])

            self.assertEqual(self.request(client, "security.acknowledge",
                                          {"ids": [ids["newDevice"], ids["rogueRouter"], -5]}), {"acknowledged": 2})
            self.assertEqual(self.request(client, "security.set_muted", {"ids": [ids["macFanout"]]}), {"updated": 1})
            before = machine_time(self.machine) // 10 ** 7
            analysis = self.request(client, "security.analyze_event", {"id": probe})
            after = machine_time(self.machine) // 10 ** 7
            self.assertEqual(list(analysis), ["eventId", "analysisStatus", "analysisSource", "analyzedAt", "analysis"])
            self.assertEqual((analysis["eventId"], analysis["analysisStatus"], analysis["analysisSource"]), (probe, 2, 1))
            self.assertTrue(before <= analysis["analyzedAt"] <= after, (before, analysis["analyzedAt"], after))
            self.assertEqual((analysis["analysis"]["windowSeconds"], analysis["analysis"]["totalPackets"],
                              analysis["analysis"]["noisePackets"]), (86400, 100, 89))
            self.assertEqual([p["key"] for p in analysis["analysis"]["patterns"]], ["mdns"])
            for method in ("security.get_event_detail", "security.analyze_event"):
                refused = client.request(method, '{"id":0}').envelope
                self.assertEqual((refused.success, refused.message), (False, "security event not found"))
        self.service.stop()

        self.assertEqual(self.stored(ids["newDevice"])[:4], "1|0|")
        self.assertEqual(self.stored(ids["macFanout"])[:4], "0|1|")
        status, source, stored = self.stored(probe).split("|", 4)[2:]
        self.assertEqual((status, source), ("2", "1"))
        self.assertEqual(json.loads(stored), analysis["analysis"])

        # A restart keeps what the user and the analysis changed.
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            listed = self.request(client, "security.list_events", {"infoLimit": 2})
            self.assertEqual(len(listed["info"]), 2)
            self.assertEqual(listed["unacknowledgedIds"],
                             sorted(set(ids.values()) - {ids["newDevice"], ids["rogueRouter"], ids["macFanout"]}))
            self.assertEqual((listed["infoTotal"], listed["infoUnacknowledged"]), (6, 5))
            detail = self.request(client, "security.get_event_detail", {"id": probe})
            self.assertEqual(detail["analysis"], analysis["analysis"])
            self.assertEqual((detail["event"]["analysisStatus"], detail["event"]["analyzedAt"]),
                             (2, analysis["analyzedAt"]))
        self.service.stop()


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
