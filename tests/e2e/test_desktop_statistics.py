"""The Statistics and Traffic details pages in the real product: quillui under
Xvfb against the real quillsvc and quilldrv under quillhost. Two programs send
known bytes to two remote addresses; Statistics shows both apps with exactly
those bytes, "Remote IPs" lists both addresses, a click on one and a second
click open Traffic details with its connection (port 443 with its service
name), and the app info dialog opened from the connection shows the program's
path. The page is read through the web engine's debugging port; every click is
a real pointer click. Screenshots: <build>/test-artifacts/desktop_statistics/.

Usage: test_desktop_statistics.py <build dir> [unittest options]
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import Quillui, accent_pixels, artifact_folder, free_port, start_product
from page_inspector import PageInspector
from quillhost_client import Client

BUILD_DIR = None
USER = "alice"
# Only bytes matter here: the programs' connections go through without an ask.
CONFIG = "appFirewallEnabled: false\n"
FETCHER = (4701, "C:\\Apps\\Fetcher\\fetcher.exe", "198.51.100.41")
UPLOADER = (4702, "C:\\Apps\\Uploader\\2.4.1\\uploader.exe", "203.0.113.52")
# Per program: (inbound size, count), (outbound size, count); every total stays below 1 KB,
# so the page shows it in bytes, to the byte.
PACKETS = {FETCHER[0]: ((100, 6), (50, 3)), UPLOADER[0]: ((60, 2), (90, 1))}


def by_text(selector, text, how="includes"):
    return f"[...document.querySelectorAll({selector!r})].find((e) => e.textContent.trim().{how}({text!r}))"


class DesktopStatistics(unittest.TestCase):
    def setUp(self):
        processes = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                     for pid, image, _ in (FETCHER, UPLOADER)]
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR, CONFIG, processes)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_statistics")

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the accent colour is not applied")
        return shot

    def send_traffic(self):
        client = Client(self.machine.socket_path)
        self.addCleanup(client.close)
        for index, (pid, _, remote) in enumerate((FETCHER, UPLOADER)):
            reply = client.connection(pid, "connect", timeout_ms=20000, localAddress="192.168.1.10",
                                      localPort=51001 + index, remoteAddress=remote, remotePort=443)
            self.assertEqual(reply["outcome"], "permitted", reply)
            for direction, (size, count) in zip(("inbound", "outbound"), PACKETS[pid]):
                self.assertEqual(client.packet(reply["connectionId"], direction, size, count=count)["sent"], count)

    def click(self, script, what):
        point = self.page.box(script)
        self.assertIsNotNone(point, f"no {what} on the page:\n{self.page.text()[:1500]}")
        self.desktop.click(self.window, point)

    def wait(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(condition):
            self.assertLess(time.monotonic(), deadline, f"{what}:\n{self.page.text()[:2000]}")
            time.sleep(0.1)

    def breakdown_rows(self):
        return self.page.evaluate("[...document.querySelectorAll('[data-testid=breakdown-row]')].map((r) => r.innerText)")

    def test_known_bytes_reach_statistics_breakdown_traffic_details_and_app_info(self):
        self.send_traffic()
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        quillui.wait_connected(self.service)
        self.page = PageInspector(port)
        self.addCleanup(self.page.close)
        self.page.wait_text("Internet")
        self.window = self.desktop.visible_windows("Quillmarrow")[0]

        self.click(by_text("nav button", "Statistics"), "Statistics entry")
        self.wait("!!document.querySelector('[data-testid=stats-page] [data-testid=breakdown-row]')", "no app rows")
        (f_in, f_in_n), (f_out, f_out_n) = PACKETS[FETCHER[0]]
        (u_in, u_in_n), (u_out, u_out_n) = PACKETS[UPLOADER[0]]
        expected = {"fetcher": (f_in * f_in_n, f_out * f_out_n), "uploader": (u_in * u_in_n, u_out * u_out_n)}
        total = sum(sum(v) for v in expected.values())
        self.wait(f"document.querySelector('[data-testid=stats-total]').textContent.includes('{total} B')",
                  f"the total is not {total} B")
        rows = [row.lower() for row in self.breakdown_rows()]
        for name, (received, sent) in expected.items():
            # dual columns: the received column lists it by its received bytes, the sent one by its sent bytes
            self.assertTrue(any(name in row and f"{received} b /" in row for row in rows), (name, rows))
            self.assertTrue(any(name in row and f"{sent} b /" in row for row in rows), (name, rows))
        self.screenshot("statistics-chart.png")

        self.click(by_text("[role=radio]", "Remote IPs", "startsWith"), "Remote IPs breakdown")
        for _, _, address in (FETCHER, UPLOADER):
            self.wait(f"[...document.querySelectorAll('[data-testid=breakdown-row]')].some((r) => "
                      f"r.innerText.includes('{address}'))", f"{address} is not listed")
        self.screenshot("statistics-remote-ips.png")

        row = by_text("[data-testid=breakdown-row] button[aria-pressed]", FETCHER[2])
        self.click(row, "the fetcher's address row")
        self.wait("!!document.querySelector('[data-testid=stats-filter-banner]')", "the filter banner did not show")
        self.wait(f"({row})?.getAttribute('aria-pressed') === 'true'", "the row is not selected")
        self.click(row, "the selected address row")
        self.page.wait_text("Traffic details")
        self.wait("!!document.querySelector('[data-testid=identity-row]')", "no connection row")
        connection = self.page.evaluate("document.querySelector('[data-testid=identity-row]').innerText")
        self.assertIn("https (443)", connection)
        self.assertIn("fetcher", connection.lower())
        self.assertEqual(self.page.evaluate("document.querySelectorAll('[data-testid=identity-row]').length"), 1)
        self.screenshot("traffic-details.png")

        self.click("document.querySelector('[data-testid=identity-row]')", "the connection row")
        self.page.wait_text("Connection detail")
        self.click(by_text("[role=dialog] button", "App info"), "the App info button")
        self.wait("!!document.querySelector('[data-testid=app-info-title]')", "the app info dialog did not open")
        self.wait("!document.body.innerText.includes('Refreshing app details...')", "the app details did not load")
        # the service keeps paths in lower case, with the drive letter as Windows reports it
        dialog = "[...document.querySelectorAll('[role=dialog]')].find((d) => d.querySelector('[data-testid=app-info-title]'))"
        self.wait(f"({dialog}).innerText.toLowerCase().includes({FETCHER[1].lower()!r})",
                  "the app info dialog does not show the program's path")
        self.screenshot("app-info-dialog.png")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
