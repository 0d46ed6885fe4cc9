"""The service's UI pipe with the real quillhost and quillsvc: a client written
in Python speaks the frame protocol through a relay program installed (and
signed by the test publisher, like the service) where the desktop program
belongs, so it passes the service's admission honestly.

Usage:
    test_ui_pipe.py <build dir> [unittest options]
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import CONTROL_STOP, RUNNING, STOPPED, Machine, quillsvc_path, service_scenario
from ui_pipe_client import GOODBYE, HELLO_ACK, PONG, RESPONSE, StreamClosed, UiPipeClient

BUILD_DIR = None
PIPE_NAME = "Tallowmere.Quillmarrow.Service"  # the relay opens \\.\pipe\<name>
INSTALL = os.path.join("C", "Program Files", "Quillmarrow")
LOG = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow", "logs", "quillsvc.log")
NOT_PROVIDED = "This Quillmarrow service build does not provide this request yet."


def e2e_program(name):
    return os.path.join(BUILD_DIR, "tests", "e2e", name)


class UiPipe(unittest.TestCase):
    def setUp(self):
        scenario = service_scenario(BUILD_DIR)
        self.machine = Machine(BUILD_DIR, scenario)
        self.addCleanup(self.machine.stop)
        self.service = self.install(quillsvc_path(BUILD_DIR), os.path.join("service", "quillsvc.exe"))
        self.relay = self.install(e2e_program("e2e_ui_pipe_relay"), os.path.join("ui", "quillui.exe"))
        self.sign(self.service, self.relay)
        scenario["services"][0]["image"] = self.service
        self.machine.start()
        self.host = self.machine.client
        self.host.start("quillsvc")
        self.host.wait_for_state("quillsvc", RUNNING, timeout=30)
        self.host.wait_for(lambda: "UI named pipe server listening on" in self.log(), timeout=10,
                           what="the pipe server")

    def install(self, program, relative, folder=INSTALL):
        target = os.path.join(self.machine.root, folder, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(program, target)
        return target

    def sign(self, *files):
        """Signs the files with a fresh test publisher, whose root the machine then trusts."""
        subprocess.run([e2e_program("e2e_test_signer"), os.path.join(self.machine.root, "signers"),
                        self.machine.root, *files], check=True)

    def log(self):
        try:
            with open(os.path.join(self.machine.root, LOG), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def connect(self, relay=None):
        """A client through a relay process; returns the client and the relay."""
        process = subprocess.Popen([relay or self.relay, PIPE_NAME], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=dict(os.environ, QUILL_ROOT=self.machine.root))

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
        self.assertEqual((pending.success, pending.message), (False, NOT_PROVIDED))
        unknown = client.request("Firewall.list_pending_requests").envelope
        self.assertEqual((unknown.success, unknown.message), (False, "Unknown UI service method."))

    def test_a_copy_of_the_client_elsewhere_is_refused(self):
        copy = self.install(e2e_program("e2e_ui_pipe_relay"), "quillui.exe", folder=os.path.join("C", "Copies"))
        self.sign(self.service, self.relay, copy)  # one publisher for all three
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
