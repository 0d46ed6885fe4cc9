"""The machine's TCP and UDP tables through the real quillhost: the test
opens connections with the traffic ops, and a program of the machine
(tests/e2e's TCP table client, QUILL_HOST_SOCKET set) reads the tables, the
owner modules of listening rows and their services as the service does.

Usage: test_tcp_tables.py <build dir> [unittest options]
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import Machine, e2e_program

BUILD_DIR = None
ERROR_INVALID_PARAMETER = 87
SERVICE_STOPPED = 1

APP = 4100
SVCHOST = 800
SVCHOST_IMAGE = "C:\\Windows\\System32\\svchost.exe"
SCENARIO = {"users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            # Installed, never started: a service the manager and the
            # account table know.
            "services": [{"name": "Dnscache", "image": "/bin/false"}],
            "processes": [{"processId": APP, "image": "C:\\Apps\\a.exe", "user": "alice"},
                          {"processId": SVCHOST, "image": SVCHOST_IMAGE, "user": "S-1-5-20",
                           "service": "Dnscache"}]}


class TcpTablesTest(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, SCENARIO)
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.host = self.machine.client

    def open(self, process_id, kind, **endpoint):
        reply = self.host.connection(process_id, kind, **endpoint)
        self.assertEqual(reply["outcome"], "permitted")
        return reply["connectionId"]

    def read(self):
        """The client's lines, split at spaces up to the texts that may hold
        them (a module's path, an account's domain)."""
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root,
                   QUILL_REGISTRY_FILE=os.path.join(self.machine.root, "registry.json"))
        result = subprocess.run([e2e_program(BUILD_DIR, "e2e_tcp_table_client")], env=env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [line.split(" ", 3 if line.startswith("service ") else 5) for line in result.stdout.splitlines()]

    def test_a_program_reads_the_open_connections_with_their_owners(self):
        self.open(SVCHOST, "listen", localAddress="192.168.1.10", localPort=53)
        self.open(APP, "accept", localAddress="192.168.1.10", localPort=8080, remoteAddress="198.51.100.7",
                  remotePort=51000, firstPacketBytes=60)
        outbound = self.open(APP, "connect", localAddress="192.168.1.10", localPort=50000,
                             remoteAddress="203.0.113.5", remotePort=443)
        self.open(APP, "listen", ipVersion=6, localAddress="fe80::1", localPort=8443, interfaceIndex=7)
        self.open(SVCHOST, "connect", protocol=17, localAddress="192.168.1.10", localPort=5353,
                  remoteAddress="224.0.0.251", remotePort=5353)

        app = "a.exe|C:\\Apps\\a.exe"
        self.assertEqual(self.read(), [
            ["tcp4", "2", "192.168.1.10:53", "0.0.0.0:0", str(SVCHOST), "Dnscache|" + SVCHOST_IMAGE],
            ["tcp4", "5", "192.168.1.10:8080", "198.51.100.7:51000", str(APP), app],
            ["tcp4", "5", "192.168.1.10:50000", "203.0.113.5:443", str(APP), app],
            ["tcp6", "2", "fe80::1%7:8443", ":::0", str(APP), app],
            ["udp4", "192.168.1.10:5353", str(SVCHOST)],
            ["service", "Dnscache", str(SERVICE_STOPPED), "NT SERVICE\\Dnscache"],
            ["service", "a.exe", "-"],
        ])

        self.host.close_connection(outbound)
        self.assertNotIn("192.168.1.10:50000", [line[2] for line in self.read()])

    def test_mistyped_table_requests_are_refused(self):
        for op in ("tcpTable", "udpTable"):
            for fields in ({}, {"family": "4"}, {"family": 5}):
                reply = self.host.request(op, check=False, **fields)
                self.assertEqual(reply["error"], ERROR_INVALID_PARAMETER, (op, fields))


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
