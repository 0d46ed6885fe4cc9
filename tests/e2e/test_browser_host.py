"""The browser road with the real quillhost, quillsvc and quillbrowserhost: a Python script plays the
browser's side of native messaging, the host (installed and signed where the service expects it) relays each
batch over the service's browser pipe, the usable observations land in the address metadata as browser names
and the service's counts come back in the reply. The connector switch of the settings requests turns the
ingest off; a host copied elsewhere is refused by the service.

Usage: test_browser_host.py <build dir> [unittest options]
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from native_messaging import (BROWSER_HOST, LOCAL_APP_DATA, NativeHost, batch, browser_host_program, host_log,
                              observation)
from quillhost_client import INSTALL_FOLDER, install_program, service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
HOST_LOG_PATH = "C:\\Users\\tester\\AppData\\Local\\Tallowmere\\Quillmarrow\\logs\\quillbrowserhost.log"
CONFIG = "appFirewallEnabled: false\nbrowserConnectorEnabled: true\n"


class BrowserRoad(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, service_scenario(BUILD_DIR), CONFIG,
                           [(browser_host_program(BUILD_DIR), BROWSER_HOST)])
        self.host_image = os.path.join(self.machine.root, INSTALL_FOLDER, BROWSER_HOST)
        self.service.start()
        self.service.wait_for_log("Browser host pipe server starting")

    def native_host(self, image=None):
        host = NativeHost(self.machine, image or self.host_image)
        self.addCleanup(host.close)
        return host

    def names(self, client, ip):
        reply = client.request("dns.lookup_ip_names", json.dumps({"items": [{"ip": ip}]})).envelope
        self.assertTrue(reply.success, reply.message)
        return [(entry["name"], entry["source"]) for entry in json.loads(reply.message)["items"][0]["names"]]

    def test_observations_reach_the_address_metadata_and_the_counts_the_browser(self):
        # A second browser connection at the same time appends to the same log.
        other = self.native_host()
        host = self.native_host()
        host.send(batch(observation("Www.Example.Test.", "198.51.100.20"),
                        observation("cdn.example.test", "2001:db8::20", scheme="http"),
                        observation("ftp.example.test", "198.51.100.21", scheme="ftp")))
        reply = host.reply()
        self.assertEqual({k: reply[k] for k in ("ok", "received", "stored", "browserDomainBaselineCount",
                                                "browserDomainTotalCount", "browserDomainAddedCount")},
                         {"ok": True, "received": 3, "stored": 2, "browserDomainBaselineCount": 0,
                          "browserDomainTotalCount": 2, "browserDomainAddedCount": 2}, self.service.logs())
        self.assertTrue(reply["logOpen"])
        self.assertEqual(reply["logPath"], HOST_LOG_PATH)
        self.assertEqual(host.finish(), 0)
        other.send(batch())
        self.assertEqual(other.reply()["received"], 0)
        self.assertEqual(other.finish(), 0)
        log = host_log(self.machine)
        self.assertIn("[info] browser observation batch stored by service; received=3 stored=2\r\n", log)
        self.assertEqual(log.count("[info] quillbrowserhost started\r\n"), 2)
        self.assertEqual(log.count("[info] quillbrowserhost stopped; messageCount=1\r\n"), 2)
        self.assertIn("Skipped invalid browser metadata observations; skipped=1 received=3", self.service.log())
        with ui_client(self.machine, self.relay, self.service) as client:
            self.assertEqual(self.names(client, "198.51.100.20"), [("Www.Example.Test.", "browser")])
            self.assertEqual(self.names(client, "2001:db8::20"), [("cdn.example.test", "browser")])
            self.assertEqual(self.names(client, "198.51.100.21"), [])

    def test_the_connector_switch_and_a_bad_frame_end_the_exchange_as_the_parts_say(self):
        with ui_client(self.machine, self.relay, self.service) as client:
            off = client.request("settings.set_browser_connector_enabled", '{"browserConnectorEnabled":false}')
            self.assertTrue(off.envelope.success, off.envelope.message)
            self.assertEqual(json.loads(off.envelope.message)["browserConnectorStatus"], "disabled")
        host = self.native_host()
        host.send(batch(observation("a.example.test", "198.51.100.30")))
        self.assertEqual(host.reply(), {"ok": False, "received": 1, "logOpen": True, "logPath": HOST_LOG_PATH, "stored": 0,
                                        "error": "browser connector disabled"})
        host.send(batch(observation("a.example.test", "198.51.100.30"), kind="Quillmarrow.BrowserObservations"))
        self.assertEqual(host.reply()["error"], "unexpected message type")
        host.send_bytes(b"\x00\x00\x00\x00")
        self.assertEqual(host.finish(), 0)
        log = host_log(self.machine)
        self.assertIn("[warning] native message rejected because the payload size is invalid\r\n", log)
        self.assertIn("quillbrowserhost stopped; messageCount=2\r\n", log)

    def test_a_host_started_without_standard_handles_ends_with_1(self):
        env = dict(os.environ, QUILL_ROOT=self.machine.root, LOCALAPPDATA=LOCAL_APP_DATA)
        started = subprocess.run([self.host_image], env=env, preexec_fn=lambda: os.close(0), timeout=20)
        self.assertEqual(started.returncode, 1)
        self.assertRegex(host_log(self.machine), r"\[info\] quillbrowserhost started\r\n.* \[error\] native messaging "
                                                 r"stdio handles are unavailable\r\n$")

    def test_a_copy_of_the_host_elsewhere_is_refused_before_its_batch_is_read(self):
        copy = install_program(self.machine, self.host_image, "quillbrowserhost.exe",
                               folder=os.path.join("C", "Copies"))
        host = self.native_host(copy)
        host.send(batch(observation("a.example.test", "198.51.100.40")))
        reply = host.reply()
        self.assertFalse(reply["ok"])
        self.assertIn(reply["error"], ("Quillmarrow service did not return a valid browser ingestion response",
                                       "failed to send browser observations to Quillmarrow service"))
        self.assertEqual(reply["received"], 1)
        self.service.wait_for_log("Quillmarrow rejected a browser-host pipe client; reason=pipe client process ")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
