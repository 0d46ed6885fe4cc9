"""The Realtime page, its detail panel and the DNS page in the real product:
quillui under Xvfb against the real quillsvc and quilldrv under quillhost. Two
programs keep sending to remote addresses, one of which the machine's DNS cache
names; Realtime lists both programs with their rates, a row opens its panel,
"Show connections" lists the named connection under its name with the address
beside it in the connection's panel, and the DNS page lists the learnt name.
The page is read through the web engine's debugging port; every click is a real
pointer click. Screenshots: <build>/test-artifacts/desktop_realtime/.

Usage: test_desktop_realtime.py <build dir> [unittest options]
"""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import Quillui, accent_pixels, artifact_folder, free_port, start_product
from page_inspector import PageInspector
from quillhost_client import Client

BUILD_DIR = None
USER = "alice"
CONFIG = "appFirewallEnabled: false\n"
STREAMER = (4751, "C:\\Apps\\Streamer\\streamer.exe", "198.51.100.71")
SYNCER = (4752, "C:\\Apps\\Syncer\\syncer.exe", "203.0.113.72")
LEARNT_NAME = "media.example.test"
DNS_CACHE = [{"name": LEARNT_NAME, "data": STREAMER[2], "type": 1, "status": 0, "timeToLive": 300}]


def by_text(selector, text, how="includes"):
    return f"[...document.querySelectorAll({selector!r})].find((e) => e.textContent.trim().{how}({text!r}))"


ROW = "[...document.querySelectorAll('[data-testid=realtime-row]')].find((r) => r.innerText.toLowerCase().includes({!r}))"


class DesktopRealtime(unittest.TestCase):
    def setUp(self):
        processes = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                     for pid, image, _ in (STREAMER, SYNCER)]
        self.machine, self.image, self.service, self.desktop = start_product(
            self, BUILD_DIR, CONFIG, processes, {"dnsCache": DNS_CACHE})
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_realtime")

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the accent colour is not applied")
        return shot

    def keep_sending(self):
        """Both programs connect and then send and receive a little every 200 ms until the test ends."""
        client = Client(self.machine.socket_path)
        self.addCleanup(client.close)
        connections = []
        for index, (pid, _, remote) in enumerate((STREAMER, SYNCER)):
            reply = client.connection(pid, "connect", timeout_ms=20000, localAddress="192.168.1.10",
                                      localPort=52001 + index, remoteAddress=remote, remotePort=443)
            self.assertEqual(reply["outcome"], "permitted", reply)
            connections.append(reply["connectionId"])
        stop = threading.Event()
        lock = threading.Lock()

        def send():
            while not stop.wait(0.2):
                with lock:
                    for connection in connections:
                        client.packet(connection, "inbound", 900)
                        client.packet(connection, "outbound", 300)

        sender = threading.Thread(target=send, daemon=True)
        sender.start()

        def stop_sending():
            stop.set()
            sender.join(5)
        self.addCleanup(stop_sending)

    def click(self, script, what):
        point = self.page.box(script)
        self.assertIsNotNone(point, f"no {what} on the page:\n{self.page.text()[:1500]}")
        self.desktop.click(self.window, point)

    def wait(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(condition):
            self.assertLess(time.monotonic(), deadline, f"{what}:\n{self.page.text()[:2000]}")
            time.sleep(0.1)

    def test_live_traffic_reaches_realtime_its_panel_the_connections_and_the_dns_page(self):
        self.keep_sending()
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        quillui.wait_connected(self.service)
        self.page = PageInspector(port)
        self.addCleanup(self.page.close)
        self.page.wait_text("Internet")
        self.window = self.desktop.visible_windows("Quillmarrow")[0]

        self.click(by_text("nav button", "Realtime"), "Realtime entry")
        for name in ("streamer", "syncer"):
            row = ROW.format(name)
            # a rate in the received colour: the row is active and its figure is not zero
            self.wait(f"!!({row}) && [...({row}).querySelectorAll('[title]')].some((v) => v.style.color && "
                      "!v.textContent.startsWith('0 '))", f"{name} is not listed with a current rate")
        self.screenshot("realtime.png")

        self.click(ROW.format("streamer"), "the streamer's row")
        panel = "document.querySelector('[data-testid=realtime-panel]')"
        self.wait(f"!!{panel} && {panel}.querySelector('[data-testid=panel-title]').textContent.toLowerCase()"
                  ".includes('streamer')", "the streamer's panel did not open")
        self.wait(f"{panel}.querySelectorAll('[data-testid=latest-connection]').length === 1",
                  "the panel does not list the streamer's connection")
        self.screenshot("realtime-panel.png")

        self.click(f"[...{panel}.querySelectorAll('button')].find((b) => b.textContent.startsWith('Show connections'))",
                   "the panel's Show connections")
        label = "document.querySelector('[data-testid=connection-label]')"
        self.wait(f"!!{label} && {label}.textContent.includes({LEARNT_NAME + ':443'!r})",
                  "the connection is not listed under the learnt name")
        self.click(label, "the connection row")
        self.wait(f"!!{panel} && {panel}.querySelector('[data-testid=panel-subtitle]')?.textContent.includes("
                  f"{STREAMER[2] + ':443'!r})", "the connection's panel does not show the remote address")
        subtitle = self.page.evaluate(f"{panel}.querySelector('[data-testid=panel-subtitle]').textContent")
        self.assertIn(LEARNT_NAME, subtitle)
        self.screenshot("realtime-connection.png")
        self.page.evaluate(f"{panel}.querySelector('[aria-label=Close]').click()")
        self.wait(f"!{panel}", "the panel did not close")

        self.click(by_text("nav button", "DNS"), "DNS entry")
        self.wait(f"[...document.querySelectorAll('[data-testid=dns-row]')].some((r) => r.innerText.includes({LEARNT_NAME!r}))",
                  "the DNS page does not list the learnt name")
        self.screenshot("dns.png")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
