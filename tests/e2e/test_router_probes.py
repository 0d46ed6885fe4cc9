"""Router probes through the real quillhost: the machine's router 192.168.7.1
and fd77::1 (MAC aa:bb:cc:00:11:22, a reachable neighbour behind a default
route of each family on interface 7) has its port 22 bridged to an sshd on
127.0.0.1 and its ports 443 and 8443 to openssl s_server with a self-signed
and an expired certificate, at both addresses. A program of the machine builds the topology and probes each
endpoint; its keys must equal what ssh-keygen and openssl say. sshd,
s_server and quillhost are started here and stopped by their pid.

Usage: test_router_probes.py <build dir> [unittest options]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import Machine, e2e_program
from router_peers import SshPeer, TlsPeer

BUILD_DIR = None
MAC = "aa:bb:cc:00:11:22"
ROUTER_ADDRESSES = (("4", "192.168.7.1"), ("6", "fd77::1"))


class RouterProbesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quill-router-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_the_routers_keys_are_read_through_the_machine(self):
        ssh = SshPeer(self, self.folder)
        valid = TlsPeer(self, self.folder, "valid")
        expired = TlsPeer(self, self.folder, "expired", expired=True)
        for peer in (ssh, valid, expired):
            peer.start()
        ssh_port, tls_port, expired_port = ssh.port, valid.port, expired.port
        scenario = {"testMachine": True, "localNetwork": {"devices": [
            {"address": "192.168.7.1", "ipv6Address": "fd77::1", "interfaceIndex": 7,
             "tcp": [{"port": 22, "state": "bridged", "bridgePort": ssh_port},
                     {"port": 443, "state": "bridged", "bridgePort": tls_port},
                     {"port": 8443, "state": "bridged", "bridgePort": expired_port}]}]},
            "routes": [{"interfaceIndex": 7, "family": 4, "destination": "0.0.0.0", "prefixLength": 0,
                        "nextHop": "192.168.7.1", "metric": 25},
                       {"interfaceIndex": 7, "family": 4, "destination": "192.168.7.0", "prefixLength": 24,
                        "nextHop": "0.0.0.0", "metric": 256},
                       {"interfaceIndex": 7, "family": 6, "destination": "::", "prefixLength": 0,
                        "nextHop": "fd77::1", "metric": 30},
                       {"interfaceIndex": 7, "family": 6, "destination": "fd77::", "prefixLength": 64,
                        "nextHop": "::", "metric": 256}],
            "neighbors": [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": MAC, "state": 5},
                          {"interfaceIndex": 7, "family": 6, "address": "fd77::1", "mac": MAC, "state": 5}]}
        with Machine(BUILD_DIR, scenario) as machine:
            machine.client.set_adapters([{"ifIndex": 7, "name": "{00000000-0000-0000-0000-000000000007}",
                                          "unicast": [{"address": "192.168.7.20", "prefixLength": 24},
                                                      {"address": "fd77::20", "prefixLength": 64}]}])
            data = os.path.join(machine.root, "C", "ProgramData", "Router")
            os.makedirs(data, exist_ok=True)
            env = dict(os.environ, QUILL_HOST_SOCKET=machine.socket_path, QUILL_ROOT=machine.root)
            result = subprocess.run([e2e_program(BUILD_DIR, "e2e_router_probe_client"), "C:\\ProgramData\\Router",
                                     "ssh:22", "tls:443", "tls:8443"],
                                    env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        topology, probes = lines[0], {line["endpoint"]["key"]: line for line in lines[1:]}
        self.assertEqual(topology["routers"], [{"mac": MAC, "addresses": ["192.168.7.1", "fd77::1"],
                                                "reachable": True}])
        self.assertEqual(topology["signature"], f"7/192.168.7.1/25\n7/192.168.7.1/{MAC}\n"
                                                f"7/fd77::1/30\n7/fd77::1/{MAC}\n")
        self.assertEqual(sorted(probes), sorted(f"{MAC}|{family}|{address}|global|{service}"
                                                for family, address in ROUTER_ADDRESSES
                                                for service in ("ssh|22", "tls|443", "tls|8443")))

        for family, address in ROUTER_ADDRESSES:
            observed = probes[f"{MAC}|{family}|{address}|global|ssh|22"]["observation"]
            self.assertEqual((observed["outcome"], observed["keyType"], observed["fingerprint"]),
                             ("verified", "ssh-ed25519", ssh.fingerprint()), address)

            for port, peer, time_valid in ((443, valid, True), (8443, expired, False)):
                tls = probes[f"{MAC}|{family}|{address}|global|tls|{port}"]["observation"]
                self.assertEqual((tls["outcome"], tls["keyType"]), ("verified", "spki"), tls)
                self.assertEqual(tls["fingerprint"], peer.fingerprint(), address)
                details = json.loads(tls["certificate"])
                self.assertEqual((details["trust"], details["timeValid"]), ("notAssessed", time_valid))

    def test_a_route_change_reaches_the_machines_processes(self):
        with Machine(BUILD_DIR, {"testMachine": True}) as machine:
            env = dict(os.environ, QUILL_HOST_SOCKET=machine.socket_path, QUILL_ROOT=machine.root)
            client = subprocess.Popen([e2e_program(BUILD_DIR, "e2e_router_probe_client"), "--route-change"], env=env,
                                      stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(client.stdout.readline().strip(), "watching")
                machine.client.set_routes([], [])
                self.assertEqual(client.stdout.readline().strip(), "route changed")
                self.assertEqual(client.wait(timeout=10), 0)
            finally:
                if client.poll() is None:
                    os.kill(client.pid, 9)
                client.wait()
                client.stdout.close()

    def test_mistyped_routes_are_refused_and_only_a_test_machine_takes_them(self):
        good = {"interfaceIndex": 7, "family": 4, "destination": "0.0.0.0", "prefixLength": 0,
                "nextHop": "192.168.7.1", "metric": 25}
        with Machine(BUILD_DIR, {"testMachine": True}) as machine:
            host = machine.client
            for routes, neighbors in (
                    ([dict(good, family=5)], []),
                    ([dict(good, prefixLength=33)], []),
                    ([dict(good, nextHop="fe80::1")], []),
                    ([dict(good, colour=1)], []),
                    ([{k: v for k, v in good.items() if k != "metric"}], []),
                    ([], [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": "AA:BB", "state": 5}]),
                    ([], [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": "aa:bb", "state": 7}]),
                    ("routes", [])):
                self.assertEqual(host.set_routes(routes, neighbors, check=False), 87, (routes, neighbors))
            self.assertEqual(host.set_routes([good], []), 0)
            self.assertEqual(host.request("routeTable")["rows"], [good])
            self.assertEqual(host.request("neighborTable")["rows"], [])
        with Machine(BUILD_DIR, {}) as machine:
            self.assertEqual(machine.client.set_routes([good], [], check=False), 5)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
