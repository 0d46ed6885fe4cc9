"""The Applications page in the real product: quillui under Xvfb against the real
quillsvc and quilldrv under quillhost. A program's first connection makes the
service learn it; the Apps page lists it, a real pointer click on its firewall
button and then on Block sets its policy, and the program's next connection is
blocked by the driver (quillhost's answer to the program). The page is read
through the web engine's debugging port. Screenshots:
<build>/test-artifacts/desktop_apps/.

Usage: test_desktop_apps.py <build dir> [unittest options]
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import Quillui, accent_pixels, artifact_folder, free_port, hold_connection, start_product
from page_inspector import PageInspector
from quillhost_client import Client

BUILD_DIR = None
USER = "alice"
PID, IMAGE = 4801, "C:\\Apps\\Courier\\courier.exe"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
ENDPOINT = {"localAddress": "192.168.1.10", "localPort": 50801, "remoteAddress": "198.51.100.81", "remotePort": 443}
ROW = "[...document.querySelectorAll('[data-testid=app-row]')].find((r) => r.innerText.toLowerCase().includes('courier'))"


class DesktopApps(unittest.TestCase):
    def setUp(self):
        process = {"processId": PID, "image": IMAGE, "user": USER, "groups": ["S-1-5-32-545"]}
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR, CONFIG, [process])
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_apps")

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the accent colour is not applied")
        return shot

    def click(self, script, what):
        point = self.page.box(script)
        self.assertIsNotNone(point, f"no {what} on the page:\n{self.page.text()[:1500]}")
        self.desktop.click(self.window, point)

    def wait(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(condition):
            self.assertLess(time.monotonic(), deadline, f"{what}:\n{self.page.text()[:2000]}")
            time.sleep(0.1)

    def test_block_on_the_apps_page_blocks_the_programs_next_connection(self):
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        quillui.wait_connected(self.service)
        self.page = PageInspector(port)
        self.addCleanup(self.page.close)
        self.page.wait_text("Internet")
        self.window = self.desktop.visible_windows("Quillmarrow")[0]

        # the first connection waits for a decision; meanwhile the service knows the program
        held, first = hold_connection(self.machine, PID, ENDPOINT)
        self.page.wait_text("Review requests")
        self.click("[...document.querySelectorAll('nav button')].find((b) => b.textContent.trim().startsWith('Apps'))", "Apps entry")
        self.wait(f"!!{ROW}", "the program is not listed on the Apps page")
        self.page.wait_text("Apps need a firewall decision")
        self.screenshot("apps-page.png")

        self.click(f"({ROW}).querySelector('[data-testid=app-firewall-button]')", "the program's firewall button")
        self.wait("!!document.querySelector('[data-testid=app-firewall-popover]')", "the firewall popover did not open")
        self.screenshot("apps-firewall-popover.png")
        self.click("document.querySelector('[data-testid=app-firewall-popover] [role=radio][aria-label^=\"Block\"]')",
                   "the popover's Block segment")
        self.wait("!document.querySelector('[data-testid=app-firewall-popover]')", "the popover stayed open")
        self.wait(f"!!({ROW}).querySelector('[aria-label=\"Firewall settings: Block\"]')",
                  "the row does not show Block")
        self.screenshot("apps-page-blocked.png")

        held.join(60)
        self.assertFalse(held.is_alive(), "the held connection was not decided")
        self.assertEqual(first.get("outcome"), "blocked", first)
        client = Client(self.machine.socket_path)
        self.addCleanup(client.close)
        nxt = client.connection(PID, "connect", timeout_ms=5000, **{**ENDPOINT, "localPort": ENDPOINT["localPort"] + 1})
        self.assertEqual(nxt["outcome"], "blocked", nxt)
        self.assertFalse(nxt.get("pended"), nxt)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
