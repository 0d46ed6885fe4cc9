"""The service's UI pipe with the real quillhost and quillsvc: a client written
in Python speaks the frame protocol through a relay program installed (and
signed by the test publisher, like the service) where the desktop program
belongs, so it passes the service's admission honestly.

Usage:
    test_ui_pipe.py <build dir> [unittest options]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import (CONTROL_STOP, RUNNING, STOPPED, Machine, e2e_program, install_program,
                              install_signed_product, service_scenario, sign_programs, start_relay)
from ui_pipe_client import GOODBYE, HELLO_ACK, PONG, RESPONSE, StreamClosed, UiPipeClient

BUILD_DIR = None
LOG = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow", "logs", "quillsvc.log")


class UiPipe(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, service_scenario(BUILD_DIR))
        self.addCleanup(self.machine.stop)
        self.service, self.relay = install_signed_product(self.machine)
        self.machine.start()
        self.host = self.machine.client
        self.host.start("quillsvc")
        self.host.wait_for_state("quillsvc", RUNNING, timeout=30)
        self.host.wait_for(lambda: "UI named pipe server listening on" in self.log(), timeout=10,
                           what="the pipe server")

    def log(self):
        try:
            with open(os.path.join(self.machine.root, LOG), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def connect(self, relay=None):
        """A client through a relay process; returns the client and the relay."""
        process = start_relay(self.machine, relay or self.relay)

        def end():
            process.kill()
            process.wait()
            process.stdin.close()
            process.stdout.close()
        self.addCleanup(end)
        return UiPipeClient(process.stdout, process.stdin), process

    def test_the_installed_client_is_served(self):
        client, relay = self.connect()
        ack = client.hello().envelope
        self.assertEqual((ack.kind, ack.success, ack.protocolVersion, ack.message),
                         (HELLO_ACK, True, 1, "Quillmarrow service ready."))
        self.host.wait_for(lambda: f"Quillmarrow UI client connected; pid={relay.pid}; elapsedMs=" in self.log(),
                           what="the connection's log line")

        hello = client.request("say_hello", "Quill", request_id="r1").envelope
        self.assertEqual((hello.kind, hello.requestId, hello.method, hello.success, hello.message),
                         (RESPONSE, "r1", "say_hello", True, "Hello, Quill. Quillmarrow service is reachable."))
        self.assertGreater(hello.serverTimeUnixMs, 0)
        pong = client.ping().envelope
        self.assertEqual(pong.kind, PONG)

        summary = client.request("dns.get_ip_metadata_summary").envelope
        self.assertEqual((summary.success, summary.message),
                         (True, '{"totalUniqueDomains":0,"totalUniqueIpAddresses":0,'
                                '"dnsCacheUniqueDomains":0,"browserUniqueDomains":0}'))
        pending = client.request("firewall.list_pending_requests").envelope
        self.assertEqual((pending.success, pending.message), (True, '{"requests":[]}'))
        router = client.request("router.status").envelope
        self.assertTrue(router.success, router.message)
        self.assertIn('"queueCapacity":64', router.message)
        router = client.request("router.Status", "{}").envelope
        self.assertEqual((router.success, router.message), (False, "Unknown router monitoring operation."))
        devices = client.request("local_devices.list").envelope
        self.assertTrue(devices.success, devices.message)
        self.assertIn('"totalCount":0', devices.message)
        unknown = client.request("Firewall.list_pending_requests").envelope
        self.assertEqual((unknown.success, unknown.message), (False, "Unknown UI service method."))

    def test_twenty_clients_that_start_together_are_all_admitted(self):
        # Each relay opens once and, finding the pipe busy, waits for it once
        # (5 s) and opens once more.
        started = [self.connect() for _ in range(20)]
        for client, relay in started:
            with self.subTest(pid=relay.pid):
                self.assertTrue(client.hello().envelope.success)
        # The line follows the acknowledgement.
        lines = [f"Quillmarrow UI client connected; pid={relay.pid}; elapsedMs=" for _, relay in started]
        self.host.wait_for(lambda: all(line in self.log() for line in lines), what="every connection's log line")
        self.assertNotIn("Quillmarrow rejected a UI pipe client", self.log())

    def test_a_copy_of_the_client_elsewhere_is_refused(self):
        copy = install_program(self.machine, e2e_program(BUILD_DIR, "e2e_ui_pipe_relay"), "quillui.exe",
                               folder=os.path.join("C", "Copies"))
        sign_programs(self.machine, self.service, self.relay, copy)  # one publisher for all three
        client, relay = self.connect(copy)
        with self.assertRaises(StreamClosed):
            client.hello()
        refusal = ("Quillmarrow rejected a UI pipe client; reason=pipe client process "
                   f"{relay.pid} is not the expected installed Quillmarrow client")
        self.host.wait_for(lambda: refusal in self.log(), what="the refusal's log line")

        # The refusal costs the service nothing: the installed client is served.
        installed, _ = self.connect()
        self.assertTrue(installed.hello().envelope.success)

    def test_a_client_that_breaks_the_protocol_loses_only_its_session(self):
        broken, _ = self.connect()
        broken.write_bytes(b"GARBAGE!" * 4)
        with self.assertRaises(StreamClosed):
            broken.read_frame()
        self.host.wait_for(lambda: "UI pipe client sent an invalid frame header" in self.log(),
                           what="the invalid header's log line")
        client, _ = self.connect()
        self.assertTrue(client.hello().envelope.success)

    def test_the_service_stop_says_goodbye(self):
        client, _ = self.connect()
        self.assertTrue(client.hello().envelope.success)
        self.host.control("quillsvc", CONTROL_STOP)
        goodbye = client.read_frame(timeout=20).envelope
        self.assertEqual((goodbye.kind, goodbye.message), (GOODBYE, "Quillmarrow service is shutting down."))
        self.host.wait_for_state("quillsvc", STOPPED, timeout=30)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
