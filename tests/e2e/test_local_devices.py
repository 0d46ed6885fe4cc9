"""The device inventory end to end: quillhost's simulated network with one adapter (interface 7, LUID and gateway
192.168.7.1), the real quilldrv and quillsvc, and a UI pipe client. A printer on 192.168.7.20 multicasts an SSDP
NOTIFY; within 2.5 s "local_devices.changed" {"reason":"passiveSync","runId":0} arrives and "local_devices.list"
shows the printer, whose detail carries its "ssdp" service. A try-hard sweep of 192.168.7.1-192.168.7.40 ends in
"discoveryRun" with its run id and a completed lastScan; prune answers its seven counts; with passive discovery
switched off a new announcement makes no device. On a manual machine clock, a neighbour in quillhost's table makes
a device with its MAC at start, and one added later (`setRoutes`) by the next sync.

An announcement that names no device and a peer without identity that connects in (the driver's bit 0x2) are
listed among the recent endpoints, not as devices; "local_devices.compose" runs over the pipe and ends in
"composed"; a restart of the service keeps the devices and starts with no recent endpoints. The printer's zeroconf announcement, captured from python3-zeroconf in
network namespaces of the test's own (the peers' fixture of quillmarrow-svc/discovery/tests/peers, deleted on every
path), names it and its model within 2.5 s.

Usage: test_local_devices.py <build dir> [unittest options]
"""

import ipaddress
import json
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
PEERS = HERE.parents[1] / "quillmarrow-svc/discovery/tests/peers"
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(PEERS))
from capture_announcements import (LISTENER_ADDRESS, PEER_ADDRESS, PYTHON, World, captured,  # noqa: E402
                                   wait_for, why_no_namespaces)
from quillhost_client import service_scenario  # noqa: E402
from service_fixture import ServiceMachineTest, ui_client  # noqa: E402

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
PRINTER = "192.168.7.20"
OTHER = "192.168.7.21"
STRANGER = "192.168.7.30"
OWN = "192.168.7.10"
SERVER = 4601
ADAPTER = {"ifIndex": 7, "luid": 1688849860263936, "name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
           "friendlyName": "Ethernet", "ifType": 6, "operStatus": 1,
           "unicast": [{"address": "192.168.7.10", "prefixLength": 24}], "gateways": [{"address": "192.168.7.1"}]}


def notify(uuid):
    return ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            f"LOCATION: http://{PRINTER}:80/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "SERVER: Printer/1.0 UPnP/1.0\r\n"
            f"USN: uuid:{uuid}::upnp:rootdevice\r\n\r\n").encode()


def capture_printer_announcement():
    """python3-zeroconf's announcement of its printer (Office Printer._ipp._tcp.local. on printer.local., md=LaserJet
    400) from 10.77.0.1, as a receiver in a second namespace got it; None when this machine cannot make network
    namespaces. Both namespaces are deleted and the peers stopped by their processes on every path."""
    if why_no_namespaces("qmldev"):
        return None
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quill-devices-mdns-"))
    world = World(folder, prefix="qmldev", link_prefix="qml")
    try:
        world.state.mkdir()
        world.make_namespaces()
        until = time.monotonic() + 30
        receiver = world.start("receiver", world.listener_ns, PYTHON, str(PEERS / "capture_receiver.py"),
                               str(folder), world.listener_link, LISTENER_ADDRESS, PEER_ADDRESS)
        if not wait_for(lambda: (folder / "receiver.ready").exists() or receiver.poll() is not None, until):
            raise AssertionError("the capture receiver did not start")
        world.start("zeroconf", world.peers_ns, PYTHON, str(PEERS / "zeroconf_printer.py"), PEER_ADDRESS)
        markers = (b"Office Printer", b"LaserJet 400", b"printer", ipaddress.IPv4Address(PEER_ADDRESS).packed)
        if not wait_for(lambda: captured(folder, "mdns", *markers), until):
            raise AssertionError(f"zeroconf announced nothing; its log is in {world.state}")
        return next(path.read_bytes() for path in sorted(folder.glob("mdns-*.bin"))
                    if all(marker in path.read_bytes() for marker in markers))
    finally:
        world.tear_down()
        shutil.rmtree(folder, ignore_errors=True)


def as_sent_by(datagram, address):
    """The announcement with its A record's address (the capture's sender) replaced by `address`."""
    captured_address = ipaddress.IPv4Address(PEER_ADDRESS).packed
    if datagram.count(captured_address) != 1:
        raise AssertionError(f"the announcement holds {PEER_ADDRESS} {datagram.count(captured_address)} times")
    return datagram.replace(captured_address, ipaddress.IPv4Address(address).packed)


def anonymous_notify():
    return (f"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLOCATION: http://{OTHER}:80/d.xml\r\n"
            "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nSERVER: Linux UPnP/1.0\r\n\r\n").encode()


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
        self.announce_datagram(sender, "239.255.255.250", 1900, notify(uuid))

    def announce_datagram(self, sender, group, port, datagram):
        # The service's listener joins its groups while it starts: announce until a socket took it.
        for _ in range(100):
            reply = self.host.request("localNetworkAnnounce", address=sender, destination=group,
                                      port=port, interfaceIndex=7, data=datagram.hex())
            if reply["reached"] > 0:
                return
            time.sleep(0.1)
        self.fail(f"no listener on {group}:{port}; {self.service.logs()}")

    def recent_endpoints(self, client):
        return json.loads(self.request(client, "local_devices.list_recent_endpoints"))

    def devices(self, client):
        return json.loads(self.request(client, "local_devices.list"))["devices"]


class LocalDevices(LocalDeviceMachine):
    def setUp(self):
        scenario = service_scenario(BUILD_DIR, test_machine=True)
        scenario["localNetwork"] = {"devices": [{"address": PRINTER}, {"address": OTHER}]}
        scenario["users"] = [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}]
        scenario["processes"] = [{"processId": SERVER, "image": "C:\\Apps\\server.exe", "user": "alice",
                                  "groups": ["S-1-5-32-545"]}]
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

    def connect_in(self, remote):
        """`remote` connects to the server's port 8080 on interface 7."""
        endpoint = {"localAddress": OWN, "localPort": 8080, "interfaceIndex": 7}
        listened = self.host.connection(SERVER, "listen", timeout_ms=20000, **endpoint)
        self.assertEqual(listened["outcome"], "permitted", listened)
        accepted = self.host.connection(SERVER, "accept", timeout_ms=20000, remoteAddress=remote, remotePort=51000,
                                        firstPacketBytes=60, **endpoint)
        self.assertEqual(accepted["outcome"], "permitted", accepted)

    def recent_at(self, client, address):
        return [e for e in self.recent_endpoints(client)["endpoints"] if e["ip"] == address]

    def test_compose_a_restart_and_peers_without_identity(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.service.wait_for_log("Passive discovery listening")
            self.announce(PRINTER, "4d696e69-444c-164e-9d41-00113201a020")
            self.wait_event(client, "local_devices.changed", {"reason": "passiveSync", "runId": 0}, 15)
            # A NOTIFY that names no device: its sender is an address, not a device.
            self.announce_datagram(OTHER, "239.255.255.250", 1900, anonymous_notify())
            recent = self.host.wait_for(lambda: self.recent_at(client, OTHER), timeout=15,
                                        what="the anonymous announcer among the recent endpoints")
            self.assertEqual((recent[0]["source"], recent[0]["reason"]), ("ssdp", "passiveDiscovery"), recent)

            composed = json.loads(self.request(client, "local_devices.compose", {"force": 1}))
            self.assertEqual({key: composed[key] for key in ("queued", "pending", "deviceCount")},
                             {"queued": True, "pending": True, "deviceCount": 1}, composed)
            self.wait_event(client, "local_devices.changed", {"reason": "composed", "runId": 0}, 60)
            self.assertFalse(json.loads(self.request(client, "local_devices.list"))["composePending"])
            printer = [(d["id"], d["ip"], d["firstSeen"]) for d in self.devices(client)]
            self.assertEqual([ip for _, ip, _ in printer], [PRINTER])

        self.service.stop()
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.assertEqual([(d["id"], d["ip"], d["firstSeen"]) for d in self.devices(client)], printer)
            recent = self.recent_endpoints(client)
            self.assertEqual((recent["endpoints"], recent["totalCount"]), ([], 0), recent)

            # A peer that only connects in (the driver's bit 0x2) is a recent endpoint too, never a device.
            self.connect_in(STRANGER)
            recent = self.host.wait_for(lambda: self.recent_at(client, STRANGER), timeout=15,
                                        what="the inbound peer among the recent endpoints")
            self.assertEqual(len(recent), 1, recent)
            self.assertEqual({key: recent[0][key] for key in ("interfaceIndex", "interfaceName", "addressFamily",
                                                             "source", "reason", "observedFromTraffic", "sawInbound",
                                                             "localPort", "remotePort")},
                             {"interfaceIndex": 7, "interfaceName": "Ethernet", "addressFamily": 4, "source": "cnn",
                              "reason": "localIncomingCnn", "observedFromTraffic": True, "sawInbound": True,
                              "localPort": 8080, "remotePort": 51000}, recent)
            self.assertEqual([d["ip"] for d in self.devices(client)], [PRINTER])

    def test_the_printers_zeroconf_announcement_names_it_and_its_model(self):
        datagram = capture_printer_announcement()
        if datagram is None:
            self.skipTest(why_no_namespaces("qmldev"))
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.service.wait_for_log("Passive discovery listening")
            started = time.monotonic()
            self.announce_datagram(PRINTER, "224.0.0.251", 5353, as_sent_by(datagram, PRINTER))
            self.wait_event(client, "local_devices.changed", {"reason": "passiveSync", "runId": 0}, 2.5 + 10)
            self.assertLess(time.monotonic() - started, 2.5 + 1.0)
            listed = [d for d in self.devices(client) if d["ip"] == PRINTER]
            self.assertEqual(len(listed), 1, self.devices(client))
            self.assertEqual((listed[0]["displayName"], listed[0]["bestModel"]), ("printer.local", "LaserJet 400"),
                             listed[0])
            detail = json.loads(self.request(client, "local_devices.get_detail", {"id": listed[0]["id"]}))
            self.assertIn('"mdns"', json.dumps(detail["device"]))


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
