"""The Security Events page in the real product: quillui under Xvfb against
the real quillsvc and quilldrv under quillhost. The service's database holds a
port scan from 192.168.1.50 (seeded with the sqlite3 tool while the service is
stopped). Pointer clicks in quillui's window open Security Events from the
sidebar, open the event's dialog, which names the source address, and mark it
as reviewed; the Overview's status is healthy again, and a pipe client of the
test's own (the relay, installed in quillui's place once quillui has ended)
lists the event as acknowledged. Screenshots:
<build>/test-artifacts/desktop_security_events/.

Usage: test_desktop_security_events.py <build dir> [unittest options]
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import (PagePointer, accent_pixels, artifact_folder, by_text, request_in_quillui_place,
                             start_inspected_quillui, start_product)

BUILD_DIR = None
SOURCE = "192.168.1.50"
SOURCE_HEX = "c0a80132"


class DesktopSecurityEvents(unittest.TestCase):
    def setUp(self):
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_security_events")
        self.service.stop()
        now = int(time.time())
        database = self.service.path("quill-stats.db")
        done = subprocess.run(
            ["sqlite3", "-batch", database,
             "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, addressFamily, "
             f"ipAddr, detail) VALUES('portScan', 70, {now - 900}, {now - 600}, 7, 4, x'{SOURCE_HEX}', "
             f"'Port scan from {SOURCE}');"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.service.start()
        start_inspected_quillui(self)
        self.page.wait_text("Internet")
        self.pointer = PagePointer(self, self.page, self.desktop, self.desktop.visible_windows("Quillmarrow")[0])
        self.wait_for, self.click = self.pointer.wait_for, self.pointer.click

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the window is not painted")

    def test_a_port_scan_is_opened_and_marked_as_reviewed_by_clicks(self):
        self.click(by_text("nav button", "Security Events"), "the sidebar's Security Events")
        self.wait_for("document.querySelector('[data-testid=security-status][data-state=warning]')",
                      "the status is not amber for the port scan")
        row = "document.querySelector('[data-testid=security-event-row]')"
        self.wait_for(row, "the port scan is not listed")
        self.assertIn(SOURCE, self.page.evaluate(f"{row}.textContent"))
        self.screenshot("security-events-amber.png")

        self.click(row, "the port scan's row")
        source = "document.querySelector('[role=dialog] [data-testid=detail-source]')"
        self.wait_for(source, "the dialog has no source section")
        self.assertIn(SOURCE, self.page.evaluate(f"{source}.textContent"))
        self.wait_for("!document.querySelector('[role=dialog]').textContent.includes('Loading details')",
                      "the detail did not load")
        self.screenshot("security-event-dialog.png")

        self.click(by_text("[role=dialog] footer button", "Mark as reviewed"), "Mark as reviewed")
        self.wait_for("document.querySelector('[role=dialog]').textContent.includes('Reviewed')",
                      "the dialog does not show the event as reviewed")
        self.click(by_text("[role=dialog] footer button", "Close"), "Close")
        self.wait_for("document.querySelector('[data-testid=security-status][data-state=ok]')",
                      "the status did not turn green")
        self.screenshot("security-events-green.png")

        self.click(by_text("nav button", "Overview"), "the sidebar's Overview")
        self.wait_for("document.querySelector('[data-testid=status-hero][data-state=ok]')",
                      "the Overview's status is not healthy")
        self.screenshot("overview-healthy.png")

        listed = request_in_quillui_place(self.machine, self.service, self.quillui, BUILD_DIR, "security.list_events")
        scans = [e for e in listed["threats"] if e["category"] == "portScan"]
        self.assertEqual(len(scans), 1, listed)
        self.assertEqual((scans[0]["ip"], scans[0]["acknowledged"]), (SOURCE, True))
        self.assertEqual(listed["unacknowledgedIds"], [])


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
