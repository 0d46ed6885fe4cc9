"""The security overview with the real quillhost, quilldrv and quillsvc: a
program listens, a peer of the local network connects to it and another
program connects out; "overview.get_security_snapshot" through the UI pipe
lists the listening socket with its program and the inbound connection, not
the outbound one, and shows the switches of the configuration file.

Usage: test_security_snapshot.py <build dir> [unittest options]
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
USER = "alice"
SERVER, BROWSER = 4501, 4502
SERVER_IMAGE = "C:\\Apps\\server.exe"
LOCAL_ADDRESS = "192.168.1.10"
PEER_ADDRESS, PEER_PORT = "192.168.1.20", 51000
# Connections go through without an ask; two switches differ from their defaults.
CONFIG = "appFirewallEnabled: false\nsecurityPortScanDetectionEnabled: false\n"


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [
        {"processId": SERVER, "image": SERVER_IMAGE, "user": USER, "groups": ["S-1-5-32-545"]},
        {"processId": BROWSER, "image": "C:\\Apps\\browser.exe", "user": USER, "groups": ["S-1-5-32-545"]},
    ]
    return machine


class SecuritySnapshot(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)

    def open(self, process_id, kind, **endpoint):
        reply = self.host.connection(process_id, kind, timeout_ms=20000, **endpoint)
        self.assertEqual(reply["outcome"], "permitted", reply)

    def snapshot(self, client):
        reply = client.request("overview.get_security_snapshot", "{}").envelope
        self.assertTrue(reply.success, f"{reply.message}; {self.service.logs()}")
        return json.loads(reply.message)

    def snapshot_with_connection(self, client):
        status = self.snapshot(client)
        return status if any(e["state"] == "connected" for e in status["endpoints"]) else None

    def test_lists_the_listening_program_and_its_inbound_peer_but_not_the_outbound_connection(self):
        self.service.start()
        self.open(SERVER, "listen", localAddress=LOCAL_ADDRESS, localPort=8080)
        self.open(SERVER, "accept", localAddress=LOCAL_ADDRESS, localPort=8080, remoteAddress=PEER_ADDRESS,
                  remotePort=PEER_PORT, firstPacketBytes=60)
        self.open(BROWSER, "connect", localAddress=LOCAL_ADDRESS, localPort=50000, remoteAddress="203.0.113.5",
                  remotePort=443)

        with ui_client(self.machine, self.relay, self.service) as client:
            # The driver reports the accepted flow once it has numbered its program.
            status = self.host.wait_for(lambda: self.snapshot_with_connection(client), timeout=30,
                                        what="the inbound connection in the live list")

        self.assertEqual(
            {key: status[key] for key in ("driverAvailable", "liveComplete", "unattributedConnections", "liveError",
                                          "firewallEnabled", "trafficStopped", "portScanEnabled",
                                          "serviceDetectionEnabled", "discardTelemetryEnabled", "historyEnabled")},
            {"driverAvailable": True, "liveComplete": True, "unattributedConnections": 0, "liveError": "",
             "firewallEnabled": False, "trafficStopped": False, "portScanEnabled": False,
             "serviceDetectionEnabled": True, "discardTelemetryEnabled": True, "historyEnabled": True})
        endpoints = [(e["state"], e["localAddress"], e["localPort"], e["remoteAddress"], e["remotePort"],
                      e["processId"], e["appPath"], e["appName"]) for e in status["endpoints"]]
        self.assertEqual(endpoints, [
            ("connected", LOCAL_ADDRESS, 8080, PEER_ADDRESS, PEER_PORT, SERVER, SERVER_IMAGE, "server.exe"),
            ("listening", LOCAL_ADDRESS, 8080, "", 0, SERVER, SERVER_IMAGE, "server.exe"),
        ])
        connected, listening = status["endpoints"]
        self.assertGreater(listening["appId"], 0)
        self.assertEqual(listening["appId"], connected["appId"], "one program behind both rows")
        self.assertNotIn("ownerSid", listening)
        # Recent contacts are inbound only: the peer's shows once its bytes were counted, the outbound one never.
        contacts = [(c["localAddress"], c["localPort"], c["remoteAddress"], c["appId"], c["state"])
                    for c in status["contacts"]]
        self.assertIn(contacts, ([], [(LOCAL_ADDRESS, 8080, PEER_ADDRESS, listening["appId"], "observed")]))
        self.service.stop()


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
