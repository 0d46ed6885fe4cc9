"""The service's active discovery on the simulated machine: a program of the
machine (tests/e2e/discovery_client.cc, QUILL_HOST_SOCKET set) runs the
host enrichment and the try-hard sweep against the scenario's local
network and prints the records; the machine's record shows what each
device received.

The devices answer with what real peers sent: the fixture runs miniupnpd
and nmbd in network namespaces of its own (discovery_peers.py), runs the
same program there on the real back end while tcpdump records the link,
and builds the gateway from miniupnpd's search answers and served
description and the NAS from nmbd's node status answer and the peer
kernel's echo TTL. Both runs must find the same facts; the NetAPI server
and the open ports stay the scenario's own, NetAPI being simulated.

Usage: test_discovery_client.py <build dir> [unittest options]
Exit status 77 (skipped) when this machine cannot make network namespaces.
"""

import json
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from quillhost_client import Machine, e2e_program  # noqa: E402
import discovery_peers  # noqa: E402
from discovery_peers import PEER_ADDRESS  # noqa: E402

BUILD_DIR = None
GATEWAY = "192.168.50.1"
NAS = "192.168.50.20"
PROBE_TIMEOUT_MS = "450"
FIXTURE_SECONDS = 30

# Each run of the client with the NAS's address; the gateway answers the sweeps.
RUNS = {
    "tryhard": lambda nas: ("tryhard", nas, nas, PROBE_TIMEOUT_MS, "1", "22,445,8081"),
    "enrich": lambda nas: ("enrich", PROBE_TIMEOUT_MS, "1", nas),
}


def as_address(text, address):
    """The peer's address in a capture or a record, written as the scenario's."""
    return re.sub(r"(?<![0-9.])" + re.escape(PEER_ADDRESS) + r"(?![0-9])", address, text)


def scenario(captures):
    port, target, status, content_type, body = captures.description
    search_answers = [{"text": as_address(datagram.decode(), GATEWAY), "delayMs": delay}
                      for delay, datagram in captures.search_answers]
    return {"testMachine": True, "localNetwork": {"devices": [
        {"address": GATEWAY, "groups": ["239.255.255.250"],
         "udp": [{"port": 1900, "answers": search_answers}],
         "tcp": [{"port": port, "state": "open"}],
         "http": [{"port": port, "path": target, "status": status, "contentType": content_type,
                   "body": as_address(body, GATEWAY)}]},
        {"address": NAS, "echoTtl": captures.echo_ttl,
         "udp": [{"port": 137, "answers": [{"bytes": captures.node_status_answer.hex(), "copyId": "dns"}]}],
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


def fact_lists(records, source, address, written_as=None):
    """The facts of each record of `source` at `address`, in a stable order."""
    lists = [[[key, as_address(value, written_as) if written_as else value] for key, value in record["metadata"]]
             for record in records if record["source"] == source and record["address"] == address]
    return sorted(lists)


class DiscoveryClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program = e2e_program(BUILD_DIR, "e2e_discovery_client")
        runs = {name: arguments(PEER_ADDRESS) for name, arguments in RUNS.items()}
        cls.peer_records, cls.captures = discovery_peers.run_against_peers(program, runs, FIXTURE_SECONDS)

    def setUp(self):
        self.machine = Machine(BUILD_DIR, scenario(self.captures))
        self.addCleanup(self.machine.stop)
        self.machine.start()

    def run_client(self, run):
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root)
        result = subprocess.run([e2e_program(BUILD_DIR, "e2e_discovery_client"), *RUNS[run](NAS)], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def assert_same_facts_as_the_peers(self, run, records):
        peers = self.peer_records[run]
        for source, address in (("ssdp", GATEWAY), ("nbns", NAS), ("icmp", NAS)):
            with self.subTest(source=source):
                found = fact_lists(records, source, address)
                sources = sorted({record["source"] for record in records})
                self.assertTrue(found, f"no {source} record; the sources found: {sources}")
                self.assertEqual(found, fact_lists(peers, source, PEER_ADDRESS, written_as=address))

    def test_try_hard_finds_the_nas_and_the_gateway_through_the_machines_network(self):
        records = self.run_client("tryhard")
        self.assert_same_facts_as_the_peers("tryhard", records)
        self.assertEqual(facts(records, "nbns", NAS), {"netbiosName": "TESTNAS"})
        self.assertEqual(facts(records, "icmp", NAS), {"ttl": "64", "osGuess": "Linux/Android/iOS/macOS"})
        self.assertEqual(facts(records, "windowsNetApi", NAS)["serverName"], "TESTNAS")
        self.assertEqual(facts(records, "windowsNetApi", NAS)["serverType"], "4099")
        ports = sorted(r["remotePort"] for r in records if r["source"] == "tcpConnect")
        self.assertEqual(ports, [22, 445])
        gateway = facts(records, "ssdp", GATEWAY)
        self.assertEqual(gateway["friendlyName"], "Quill Test Gateway")
        self.assertEqual(gateway["location"], f"http://{GATEWAY}:5000/rootDesc.xml")

        received = self.machine.client.local_network_received()
        calls = received["netApiCalls"]
        self.assertTrue(calls)
        self.assertEqual({call["credential"] for call in calls}, {"anonymous"})
        arrivals = next(d["received"] for d in received["devices"] if d["address"] == GATEWAY)
        searches = [a for a in arrivals if a["transport"] == "udp" and a["port"] == 1900]
        self.assertEqual([len(bytes.fromhex(a["bytes"])) for a in searches], [94])

    def test_enrichment_asks_the_known_host_and_runs_the_sweeps_once(self):
        records = self.run_client("enrich")
        self.assert_same_facts_as_the_peers("enrich", records)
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


def end_on_signal(signum, _frame):
    # An ordinary exit, so that the peers stop and the namespaces go.
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    BUILD_DIR = sys.argv.pop(1)
    signal.signal(signal.SIGTERM, end_on_signal)
    unavailable = discovery_peers.why_unavailable()
    if unavailable:
        print("skipped:", unavailable)
        sys.exit(77)
    unittest.main()
