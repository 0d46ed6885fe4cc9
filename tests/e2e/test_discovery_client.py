"""The service's active discovery on the simulated machine: a program of the
machine (tests/e2e/discovery_client.cc, QUILL_HOST_SOCKET set) runs the
host enrichment and the try-hard sweep against the scenario's local
network, whose devices answer in the formats the real peers use (miniupnpd's
search answer and description, a samba node status answer, an anonymous
NetAPI server), and prints the records; the machine's record shows what
each device received.

Usage: test_discovery_client.py <build dir> [unittest options]
"""

import os
import subprocess
import sys
import unittest
import json

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import Machine, e2e_program

BUILD_DIR = None
GATEWAY = "192.168.50.1"
NAS = "192.168.50.20"

SEARCH_ANSWER = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n"
                 "USN: uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b::upnp:rootdevice\r\nEXT:\r\n"
                 "SERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\n"
                 f"LOCATION: http://{GATEWAY}:5000/rootDesc.xml\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
                 "01-NLS: 1\r\nBOOTID.UPNP.ORG: 1\r\nCONFIGID.UPNP.ORG: 1337\r\n\r\n")
DESCRIPTION = ("<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
               "<minor>1</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
               "</deviceType><friendlyName>Quill Test Gateway</friendlyName><manufacturer>MiniUPnP</manufacturer>"
               "<manufacturerURL>http://miniupnp.free.fr/</manufacturerURL><modelDescription>MiniUPnP daemon"
               "</modelDescription><modelName>MiniUPnPd</modelName><modelNumber>2.3.1</modelNumber></device></root>")


def node_status_answer(name):
    """A samba-style node status answer: the name unique and the workgroup a group."""
    answer = bytes([0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x20]) + b"CK" + b"A" * 30 + b"\0"
    entries = [(name, 0x00, 0x04), ("WORKGROUP", 0x00, 0x84)]
    data = bytes([len(entries)])
    for text, suffix, flags in entries:
        data += text.ljust(15).encode() + bytes([suffix, flags, 0])
    data += b"\0" * 46
    return answer + bytes([0, 0x21, 0, 1, 0, 0, 0, 0, len(data) >> 8, len(data) & 0xFF]) + data


SCENARIO = {"testMachine": True, "localNetwork": {"devices": [
    {"address": GATEWAY, "groups": ["239.255.255.250"],
     "udp": [{"port": 1900, "answers": [{"text": SEARCH_ANSWER, "delayMs": 300}]}],
     "tcp": [{"port": 5000, "state": "open"}],
     "http": [{"port": 5000, "path": "/rootDesc.xml", "body": DESCRIPTION}]},
    {"address": NAS, "echoTtl": 64,
     "udp": [{"port": 137, "answers": [{"bytes": node_status_answer("TESTNAS").hex(), "copyId": "dns"}]}],
     "tcp": [{"port": 22, "state": "open"}, {"port": 445, "state": "open"}],
     "netApi": {"serverName": "TESTNAS", "comment": "Samba 4.17", "serverType": 4099, "computerName": "TESTNAS",
                "langroup": "WORKGROUP", "anonymous": True}},
]}}


def facts(records, source, address):
    found = {}
    for record in records:
        if record["source"] == source and record["address"] == address:
            found.update({key: value for key, value in record["metadata"]})
    return found


class DiscoveryClientTest(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, SCENARIO)
        self.addCleanup(self.machine.stop)
        self.machine.start()

    def run_client(self, *args):
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root)
        result = subprocess.run([e2e_program(BUILD_DIR, "e2e_discovery_client"), *args], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_try_hard_finds_the_nas_and_the_gateway_through_the_machines_network(self):
        records = self.run_client("tryhard", NAS, NAS, "200", "1", "22,445,8081")
        self.assertEqual(facts(records, "nbns", NAS), {"netbiosName": "TESTNAS"})
        self.assertEqual(facts(records, "icmp", NAS), {"ttl": "64", "osGuess": "Linux/Android/iOS/macOS"})
        self.assertEqual(facts(records, "windowsNetApi", NAS)["serverName"], "TESTNAS")
        self.assertEqual(facts(records, "windowsNetApi", NAS)["serverType"], "4099")
        ports = sorted(r["remotePort"] for r in records if r["source"] == "tcpConnect")
        self.assertEqual(ports, [22, 445])
        gateway = facts(records, "ssdp", GATEWAY)
        self.assertEqual(gateway["friendlyName"], "Quill Test Gateway")
        self.assertEqual(gateway["manufacturer"], "MiniUPnP")
        self.assertEqual(gateway["modelName"], "MiniUPnPd")
        self.assertEqual(gateway["location"], f"http://{GATEWAY}:5000/rootDesc.xml")

        received = self.machine.client.local_network_received()
        calls = received["netApiCalls"]
        self.assertTrue(calls)
        self.assertEqual({call["credential"] for call in calls}, {"anonymous"})
        arrivals = next(d["received"] for d in received["devices"] if d["address"] == GATEWAY)
        searches = [a for a in arrivals if a["transport"] == "udp" and a["port"] == 1900]
        self.assertEqual([len(bytes.fromhex(a["bytes"])) for a in searches], [94])

    def test_enrichment_asks_the_known_host_and_runs_the_sweeps_once(self):
        records = self.run_client("enrich", "200", "1", NAS)
        self.assertEqual(facts(records, "nbns", NAS), {"netbiosName": "TESTNAS"})
        self.assertEqual(facts(records, "icmp", NAS)["ttl"], "64")
        self.assertEqual(facts(records, "windowsNetApi", NAS)["workstationName"], "TESTNAS")
        self.assertEqual(facts(records, "ssdp", GATEWAY)["friendlyName"], "Quill Test Gateway")
        received = self.machine.client.local_network_received()
        nas = next(d["received"] for d in received["devices"] if d["address"] == NAS)
        echoes = [a for a in nas if a["transport"] == "icmp"]
        self.assertEqual([bytes.fromhex(a["bytes"]) for a in echoes], [b"Quillmarrow-probe\0"])
        nbns = [a for a in nas if a["transport"] == "udp" and a["port"] == 137]
        self.assertEqual([len(bytes.fromhex(a["bytes"])) for a in nbns], [50])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
