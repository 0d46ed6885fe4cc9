"""The device inventory end to end: quillhost's simulated network with one adapter (interface 7, LUID and gateway
192.168.7.1), the real quilldrv and quillsvc, and a UI pipe client. A printer on 192.168.7.20 multicasts an SSDP
NOTIFY; within 2.5 s "local_devices.changed" {"reason":"passiveSync","runId":0} arrives and "local_devices.list"
shows the printer, whose detail carries its "ssdp" service. A try-hard sweep of 192.168.7.1-192.168.7.40 ends in
"discoveryRun" with its run id and a completed lastScan; prune answers its seven counts; with passive discovery
switched off a new announcement makes no device. On a manual machine clock, a neighbour in quillhost's table makes
a device with its MAC at start, and one added later (`setRoutes`) by the next sync.

Usage: test_local_devices.py <build dir> [unittest options]
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
PRINTER = "192.168.7.20"
OTHER = "192.168.7.21"
ADAPTER = {"ifIndex": 7, "luid": 1688849860263936, "name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
           "friendlyName": "Ethernet", "ifType": 6, "operStatus": 1,
           "unicast": [{"address": "192.168.7.10", "prefixLength": 24}], "gateways": [{"address": "192.168.7.1"}]}


def notify(uuid):
    return ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            f"LOCATION: http://{PRINTER}:80/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "SERVER: Printer/1.0 UPnP/1.0\r\n"
            f"USN: uuid:{uuid}::upnp:rootdevice\r\n\r\n").encode()


class LocalDeviceMachine(ServiceMachineTest):
    def request(self, client, method, params=None, success=True):
        reply = client.request(method, json.dumps(params or {})).envelope
        self.assertEqual(reply.success, success, f"{method}: {reply.message}; {self.service.logs()}")
        return reply.message

    def wait_event(self, client, method, body, timeout):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"no {method} {body} in {timeout} s: {seen}; {self.service.logs()}")
            try:
                frame = client.read_event(timeout=left)
            except TimeoutError:
                continue
            seen.append((frame.envelope.method, frame.envelope.message))
            if frame.envelope.method == method and json.loads(frame.envelope.message or "null") == body:
                return

    def announce(self, sender, uuid):
        # The service's listener joins its groups while it starts: announce until a socket took it.
        for _ in range(100):
            reply = self.host.request("localNetworkAnnounce", address=sender, destination="239.255.255.250",
                                      port=1900, interfaceIndex=7, data=notify(uuid).hex())
            if reply["reached"] > 0:
                return
            time.sleep(0.1)
        self.fail(f"no listener on the SSDP group; {self.service.logs()}")

    def devices(self, client):
        return json.loads(self.request(client, "local_devices.list"))["devices"]


class LocalDevices(LocalDeviceMachine):
    def setUp(self):
        scenario = service_scenario(BUILD_DIR, test_machine=True)
        scenario["localNetwork"] = {"devices": [{"address": PRINTER}, {"address": OTHER}]}
        self.start_machine(BUILD_DIR, scenario, CONFIG)
        self.host.set_adapters([ADAPTER])

    def test_an_announcement_makes_a_device_that_the_desktop_program_lists(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.service.wait_for_log("Passive discovery listening")
            started = time.monotonic()
            self.announce(PRINTER, "4d696e69-444c-164e-9d41-00113201a020")
            self.wait_event(client, "local_devices.changed", {"reason": "passiveSync", "runId": 0}, 2.5 + 10)
            self.assertLess(time.monotonic() - started, 2.5 + 1.0)
            listed = [d for d in self.devices(client) if d["ip"] == PRINTER]
            self.assertEqual(len(listed), 1, self.devices(client))
            detail = json.loads(self.request(client, "local_devices.get_detail", {"id": listed[0]["id"]}))
            self.assertIn('"ssdp"', json.dumps(detail["device"]))

            queued = self.request(client, "local_devices.try_hard_discovery",
                                  {"startAddress": "192.168.7.1", "endAddress": "192.168.7.40", "timeoutMs": 200})
            self.assertEqual(queued, "TryHard local-device discovery queued.")
            deadline = time.monotonic() + 120
            while True:
                scan = json.loads(self.request(client, "local_devices.list"))["lastScan"]
                if scan and scan["status"] != "running":
                    break
                self.assertLess(time.monotonic(), deadline, f"{scan}; {self.service.logs()}")
                time.sleep(0.5)
            self.assertEqual(scan["status"], "completed", scan)
            self.assertEqual(scan["candidateHostCount"], 40)
            self.wait_event(client, "local_devices.changed", {"reason": "discoveryRun", "runId": scan["id"]}, 30)

            pruned = json.loads(self.request(client, "local_devices.prune"))
            self.assertEqual(list(pruned), ["devicesMerged", "devicesDeleted", "detectionsMoved", "detectionsDeleted",
                                            "addressesMoved", "rowsDeleted", "securityEventsMoved"])

            self.request(client, "settings.set_passive_discovery", {"passiveDiscoveryEnabled": False})
            self.service.wait_for_log("Passive discovery disabled")
            reply = self.host.request("localNetworkAnnounce", address=OTHER, destination="239.255.255.250",
                                      port=1900, interfaceIndex=7,
                                      data=notify("4d696e69-444c-164e-9d41-00113201a021").hex())
            self.assertEqual(reply["reached"], 0)
            time.sleep(3)
            self.assertFalse([d for d in self.devices(client) if d["ip"] == OTHER])


def neighbour(address, mac):
    return {"interfaceIndex": 7, "family": 4, "address": address, "mac": mac, "state": 5}


class NeighbourDevices(LocalDeviceMachine):
    def setUp(self):
        scenario = service_scenario(BUILD_DIR, test_machine=True)
        scenario["manualClock"] = True
        self.start_machine(BUILD_DIR, scenario, CONFIG)
        self.host.set_adapters([ADAPTER])
        self.set_neighbours([neighbour(PRINTER, "00:11:32:0a:a0:20")])

    def set_neighbours(self, rows):
        self.assertEqual(self.host.set_routes([], rows), 0)

    def listed(self, client, address):
        return [d for d in self.devices(client) if d["ip"] == address]

    def test_neighbours_become_devices_at_start_and_at_the_stats_minute(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.service.wait_for_log("Service startup completed")
            deadline = time.monotonic() + 10
            while not self.listed(client, PRINTER) and time.monotonic() < deadline:
                time.sleep(0.2)
            listed = self.listed(client, PRINTER)
            self.assertEqual(len(listed), 1, f"{self.devices(client)}; {self.service.logs()}")
            self.assertEqual(listed[0]["mac"], "00:11:32:0a:a0:20", listed[0])

            self.set_neighbours([neighbour(PRINTER, "00:11:32:0a:a0:20"), neighbour(OTHER, "00:11:32:0a:a0:21")])
            # The route change may sync at once; else the stats worker's minute does, and it may read the clock
            # before or after a move: move a minute at a time until a sweep listed it.
            for _ in range(5):
                self.host.advance_clock(61)
                deadline = time.monotonic() + 5
                while not self.listed(client, OTHER) and time.monotonic() < deadline:
                    time.sleep(0.2)
                if self.listed(client, OTHER):
                    break
            listed = self.listed(client, OTHER)
            self.assertEqual(len(listed), 1, f"{self.devices(client)}; {self.service.logs()}")
            self.assertEqual(listed[0]["mac"], "00:11:32:0a:a0:21", listed[0])


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
