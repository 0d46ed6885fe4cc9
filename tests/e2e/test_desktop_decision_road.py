"""The decision road in the real product: quillui under Xvfb against the
real quillsvc and quilldrv under quillhost. A program without a rule
connects and is held; quillui's Overview warns of it, its "Review requests"
leads to the requests page, and its desktop notification's Details opens
the connection-request dialog with the program's name and path; a pointer
click on "Allow" lets the held connection through, and the requests page is
empty again. The page's text
and boxes are read through the web engine's debugging port; every click is
a real pointer click. Screenshots: <build>/test-artifacts/desktop_decision_road/.

Usage: test_desktop_decision_road.py <build dir> [unittest options]
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import (REQUEST_DIALOG, Quillui, accent_pixels, artifact_folder, free_port, hold_connection,
                             start_product, wait_for_request_notification)
from notification_server import NotificationServer
from page_inspector import PageInspector

BUILD_DIR = None
USER = "alice"
PID, IMAGE = 4401, "C:\\Apps\\Newcomer\\newcomer.exe"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
ENDPOINT = {"localAddress": "192.168.1.10", "localPort": 50101, "remoteAddress": "198.51.100.7", "remotePort": 443}


class DesktopDecisionRoad(unittest.TestCase):
    def setUp(self):
        process = {"processId": PID, "image": IMAGE, "user": USER, "groups": ["S-1-5-32-545"]}
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR, CONFIG, [process])
        self.notifications = NotificationServer(self.desktop.bus_address)
        self.addCleanup(self.notifications.stop)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_decision_road")

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the accent colour is not applied")
        return shot

    def test_a_held_connection_is_allowed_from_the_dialog_in_quillui(self):
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        quillui.wait_connected(self.service)
        page = PageInspector(port)
        self.addCleanup(page.close)
        page.wait_text("Internet")
        window = self.desktop.visible_windows("Quillmarrow")[0]

        held, result = hold_connection(self.machine, PID, ENDPOINT)
        page.wait_text("Review requests")
        self.assertTrue(held.is_alive())
        self.screenshot("overview.png")
        self.desktop.click(window, page.box("[...document.querySelectorAll('button')].find((b) => "
                                    "b.textContent.trim() === 'Review requests')"))
        page.wait_text("newcomer.exe")

        shown = wait_for_request_notification(self.notifications)
        self.assertIn("newcomer", shown["summary"].lower())
        self.notifications.invoke(shown["id"], "details")

        dialog = REQUEST_DIALOG
        deadline = time.monotonic() + 30
        while not page.evaluate(f"!!{dialog}"):
            self.assertLess(time.monotonic(), deadline, "the connection-request dialog did not open")
            time.sleep(0.05)
        page.wait_text("Connection attempts")
        name = page.evaluate("document.querySelector('[data-testid=request-app-label]').textContent")
        path = page.evaluate("document.querySelector('[data-testid=request-app-path]').textContent")
        self.assertIn("newcomer.exe", name)
        self.assertEqual(path.lower(), IMAGE.lower())  # the service keeps paths in lower case
        self.screenshot("connection-request-dialog.png")

        allow = page.box("[...document.querySelectorAll('[role=dialog] button')]"
                         ".find((b) => b.textContent.trim() === 'Allow')")
        self.assertIsNotNone(allow, "the dialog has no Allow button")
        self.desktop.click(window, allow)
        held.join(30)
        self.assertFalse(held.is_alive(), "the held connection was not decided")
        self.assertEqual(result.get("outcome"), "permitted", result)

        deadline = time.monotonic() + 20
        while page.evaluate(f"!!{dialog}"):
            self.assertLess(time.monotonic(), deadline, "the dialog stayed open")
            time.sleep(0.05)
        page.wait_text("No apps are waiting for a decision")
        self.screenshot("requests-page.png")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
