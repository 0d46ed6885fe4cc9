"""A port scan from the local network, from the driver's discards to quillui's
desktop notification, in the real product: quillui under Xvfb against the real
quillsvc and quilldrv under quillhost, and a notification server of the test's
own on the desktop's session bus. The database holds one open router event of
the high band (seeded with the sqlite3 tool while the service is stopped), so
Security Events is red; a pointer click on "Mark all as reviewed" turns it green.
Then 192.168.1.50 on quillhost's simulated network probes 25 closed ports of
this computer: the service records a port scan from the discards and quillui
shows its notification; the page is amber. The notification's "details",
invoked through the server, opens the event's dialog with the source address;
a pointer click on "Mark as reviewed" acknowledges it, the page and the
Overview are healthy again, and a pipe client of the test's own lists every
event as acknowledged. The road runs in English and in Arabic (right to left).
Screenshots: <build>/test-artifacts/desktop_security_notification/.

Usage: test_desktop_security_notification.py <build dir> [unittest options]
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
from notification_server import NotificationServer

BUILD_DIR = None
SOURCE = "192.168.1.50"
LOCAL = "192.168.1.10"
ROUTER_HEX = "c0a80101"  # 192.168.1.1
PORTS = list(range(1000, 1025))
SENT = [(port, 40000 + i) for i, port in enumerate(PORTS + PORTS[:5])]
# The system locale quillui starts in, the page's language and direction,
# and the sidebar's label of Security Events there.
LANGUAGES = {
    "en": ({"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}, "ltr", "Security Events"),
    "ar": ({"LANG": "ar_EG.UTF-8", "LC_ALL": "ar_EG.UTF-8"}, "rtl", "أحداث الأمان"),
}
STATUS = "document.querySelector('[data-testid=security-status][data-state={}]')"
DIALOG = "document.querySelector('[role=dialog]')"
DIALOG_SOURCE = "document.querySelector('[role=dialog] [data-testid=detail-source]')"
SCAN_ROW = (f"[...document.querySelectorAll('[data-testid=security-event-row]')]"
            f".find((r) => r.textContent.includes('{SOURCE}'))")


def seed_router_event(database):
    now = int(time.time())
    done = subprocess.run(
        ["sqlite3", "-batch", database,
         "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, addressFamily, "
         f"ipAddr, detail) VALUES('routerSshKeyChanged', 90, {now - 900}, {now - 600}, 7, 4, x'{ROUTER_HEX}', "
         "'The router''s SSH host key changed');"],
        capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"sqlite3 failed: {done.stderr}")


class DesktopSecurityNotification(unittest.TestCase):
    def start(self, language):
        env, self.direction, self.security_label = LANGUAGES[language]
        self.language = language
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR)
        self.notifications = NotificationServer(self.desktop.bus_address)
        self.addCleanup(self.notifications.stop)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_security_notification")
        self.service.stop()
        seed_router_event(self.service.path("quill-stats.db"))
        self.service.start()
        start_inspected_quillui(self, env=env)
        self.page.wait_text("Internet")
        self.assertEqual(self.page.evaluate("document.documentElement.dir"), self.direction)
        self.pointer = PagePointer(self, self.page, self.desktop, self.desktop.visible_windows("Quillmarrow")[0])

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, f"{name}-{self.language}.png"))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the window is not painted")

    def probe_closed_ports(self):
        for local_port, remote_port in SENT:
            classified = self.service.host.request(
                "discard", layer="inboundTransport", protocol=6, localAddress=LOCAL, localPort=local_port,
                remoteAddress=SOURCE, remotePort=remote_port, interfaceIndex=7, discardModule=1, discardReason=2,
                packetBytes=40)
            self.assertEqual(classified["classified"], 1)

    def scan_notification(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            shown = [n for n in self.notifications.shown if "details" in n["actions"]]
            if shown:
                return shown
            self.assertLess(time.monotonic(), deadline,
                            f"no notification with details: {self.notifications.shown}; {self.service.logs()}")
            time.sleep(0.05)

    def road(self, language):
        self.start(language)
        wait_for, click = self.pointer.wait_for, self.pointer.click
        click(by_text("nav button", self.security_label), "the sidebar's Security Events")
        wait_for(STATUS.format("high"), "the status is not red for the router event")
        self.screenshot("security-events-red")
        click(by_text("[data-testid=security-status] button", "Mark all as reviewed"), "Mark all as reviewed")
        wait_for(STATUS.format("ok"), "the status did not turn green after Mark all as reviewed")

        self.probe_closed_ports()
        shown = self.scan_notification()
        self.assertEqual(len(shown), 1, shown)
        self.assertEqual(shown[0]["summary"], "Blocked connection attempts")
        self.assertIn(SOURCE, shown[0]["body"])
        wait_for(STATUS.format("warning"), "the status is not amber for the port scan")
        wait_for(SCAN_ROW, "the port scan is not listed")
        self.screenshot("security-events-amber")

        self.assertFalse(self.page.evaluate(f"!!{DIALOG}"), "a dialog is open before the notification's details")
        self.notifications.invoke(shown[0]["id"], "details")
        wait_for(DIALOG_SOURCE, "the notification's details did not open the event's dialog")
        self.assertIn(SOURCE, self.page.evaluate(f"{DIALOG_SOURCE}.textContent"))
        wait_for(f"!{DIALOG}.textContent.includes('Loading details')", "the detail did not load")
        self.screenshot("security-event-dialog")

        click(by_text("[role=dialog] footer button", "Mark as reviewed"), "Mark as reviewed")
        wait_for(f"{DIALOG}.textContent.includes('Reviewed')", "the dialog does not show the event as reviewed")
        click(by_text("[role=dialog] footer button", "Close"), "Close")
        wait_for(f"!{DIALOG} && {STATUS.format('ok')}", "the status did not turn green")
        self.screenshot("security-events-green")

        click("[...document.querySelectorAll('nav button')].find((b) => b.querySelector('.lucide-house'))",
              "the sidebar's Overview")
        wait_for("document.querySelector('[data-testid=status-hero][data-state=ok]')",
                 "the Overview's status is not healthy")
        self.screenshot("overview-healthy")

        listed = request_in_quillui_place(self.machine, self.service, self.quillui, BUILD_DIR, "security.list_events")
        self.assertEqual(sorted((e["category"], e["ip"], e["acknowledged"]) for e in listed["threats"]),
                         [("portScan", SOURCE, True), ("routerSshKeyChanged", "192.168.1.1", True)], listed)
        self.assertEqual(listed["unacknowledgedIds"], [])

    def test_english(self):
        self.road("en")

    def test_arabic_right_to_left(self):
        self.road("ar")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
