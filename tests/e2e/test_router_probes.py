"""Router probes through the real quillhost: the machine's router 192.168.7.1
(MAC aa:bb:cc:00:11:22, a reachable neighbour behind a default route on
interface 7) has its port 22 bridged to an sshd on 127.0.0.1 and its ports
443 and 8443 to openssl s_server with a self-signed and an expired
certificate. A program of the machine builds the topology and probes each
endpoint; its keys must equal what ssh-keygen and openssl say. sshd,
s_server and quillhost are started here and stopped by their pid.

Usage: test_router_probes.py <build dir> [unittest options]
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import Machine, e2e_program

BUILD_DIR = None
MAC = "aa:bb:cc:00:11:22"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def unpadded(digest):
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


class Peer:
    """A child process stopped by its pid; its standard input stays open
    (s_server ends at its end)."""

    def __init__(self, test, *command):
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.PIPE)
        test.addCleanup(self.stop)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, 9)
        self.process.wait()
        self.process.stdin.close()


class RouterProbesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quill-router-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def start_sshd(self):
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path("host_ed25519"))
        os.makedirs("/run/sshd", exist_ok=True)
        port = free_port()
        with open(self.path("sshd_config"), "w") as config:
            config.write(f"ListenAddress 127.0.0.1:{port}\nHostKey {self.path('host_ed25519')}\n"
                         "PidFile none\nUsePAM no\nStrictModes no\nLogLevel ERROR\n")
        Peer(self, "/usr/sbin/sshd", "-D", "-e", "-f", self.path("sshd_config"))
        wait_for(port)
        return port

    def make_certificate(self, name, expired):
        key, cert = self.path(name + ".key"), self.path(name + ".pem")
        if not expired:
            run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=router")
            return key, cert
        ca = self.path(name + "-ca")
        os.makedirs(ca)
        open(os.path.join(ca, "index.txt"), "w").close()
        with open(os.path.join(ca, "serial"), "w") as serial:
            serial.write("01\n")
        with open(os.path.join(ca, "ca.cnf"), "w") as config:
            config.write(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {ca}/index.txt\nnew_certs_dir = {ca}\n"
                         f"serial = {ca}/serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n")
        run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", cert + ".csr", "-subj", "/CN=router")
        run("openssl", "ca", "-batch", "-selfsign", "-keyfile", key, "-in", cert + ".csr", "-out", cert,
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-config", os.path.join(ca, "ca.cnf"))
        return key, cert

    def start_tls(self, name, expired):
        key, cert = self.make_certificate(name, expired)
        port = free_port()
        Peer(self, "openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert, "-key", key, "-quiet")
        wait_for(port)
        return port, cert

    @staticmethod
    def key_fingerprint(cert):
        pubkey = run("openssl", "x509", "-in", cert, "-pubkey", "-noout")
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pubkey.encode(),
                             capture_output=True, check=True).stdout
        return unpadded(subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                                       capture_output=True, check=True).stdout)

    def test_the_routers_keys_are_read_through_the_machine(self):
        ssh_port = self.start_sshd()
        tls_port, tls_cert = self.start_tls("valid", expired=False)
        expired_port, expired_cert = self.start_tls("expired", expired=True)
        scenario = {"testMachine": True, "localNetwork": {"devices": [
            {"address": "192.168.7.1", "interfaceIndex": 7,
             "tcp": [{"port": 22, "state": "bridged", "bridgePort": ssh_port},
                     {"port": 443, "state": "bridged", "bridgePort": tls_port},
                     {"port": 8443, "state": "bridged", "bridgePort": expired_port}]}]},
            "routes": [{"interfaceIndex": 7, "family": 4, "destination": "0.0.0.0", "prefixLength": 0,
                        "nextHop": "192.168.7.1", "metric": 25},
                       {"interfaceIndex": 7, "family": 4, "destination": "192.168.7.0", "prefixLength": 24,
                        "nextHop": "0.0.0.0", "metric": 256}],
            "neighbors": [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": MAC, "state": 5}]}
        with Machine(BUILD_DIR, scenario) as machine:
            machine.client.set_adapters([{"ifIndex": 7, "name": "{00000000-0000-0000-0000-000000000007}",
                                          "unicast": [{"address": "192.168.7.20", "prefixLength": 24}]}])
            data = os.path.join(machine.root, "C", "ProgramData", "Router")
            os.makedirs(data, exist_ok=True)
            env = dict(os.environ, QUILL_HOST_SOCKET=machine.socket_path, QUILL_ROOT=machine.root)
            result = subprocess.run([e2e_program(BUILD_DIR, "e2e_router_probe_client"), "C:\\ProgramData\\Router",
                                     "ssh:22", "tls:443", "tls:8443"],
                                    env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        topology, probes = lines[0], {line["endpoint"]["key"]: line for line in lines[1:]}
        self.assertEqual(topology["routers"], [{"mac": MAC, "addresses": ["192.168.7.1"], "reachable": True}])
        self.assertEqual(topology["signature"], f"7/192.168.7.1/25\n7/192.168.7.1/{MAC}\n")
        self.assertEqual(sorted(probes), [f"{MAC}|4|192.168.7.1|global|ssh|22",
                                          f"{MAC}|4|192.168.7.1|global|tls|443",
                                          f"{MAC}|4|192.168.7.1|global|tls|8443"])

        ssh = probes[f"{MAC}|4|192.168.7.1|global|ssh|22"]["observation"]
        keygen = run("ssh-keygen", "-lf", self.path("host_ed25519.pub")).split()[1]
        self.assertEqual((ssh["outcome"], ssh["keyType"], ssh["fingerprint"]), ("verified", "ssh-ed25519", keygen))

        for port, cert, time_valid in ((443, tls_cert, True), (8443, expired_cert, False)):
            tls = probes[f"{MAC}|4|192.168.7.1|global|tls|{port}"]["observation"]
            self.assertEqual((tls["outcome"], tls["keyType"]), ("verified", "spki"), tls)
            self.assertEqual(tls["fingerprint"], self.key_fingerprint(cert))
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
