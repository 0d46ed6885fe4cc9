"""The Blocked activity page in the real product: quillui under Xvfb against the
real quillsvc and quilldrv under quillhost. A program asks to connect and is
denied by a click on the Connection requests page; its next connection is
refused by the service's block rule. A LAN peer's inbound attempts to 25
closed ports are discarded by the driver's callouts (quillhost's `discard`
op), which the service also analyses into a port scan. Pointer clicks open
Blocked activity from the sidebar: the overview's cause tiles count the
packets, a tile's sheet opens, the Event log groups the rows, and the
outbound row's dialog ends its verdict with "was blocked by Quillmarrow rule.".
The port scan's "Show recorded attempts" opens the log in evidence mode.
Screenshots: <build>/test-artifacts/desktop_blocked_activity/.

Usage: test_desktop_blocked_activity.py <build dir> [unittest options]
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import accent_pixels, artifact_folder, hold_connection, start_inspected_quillui, start_product
from quillhost_client import Client

BUILD_DIR = None
USER = "alice"
PID, IMAGE = 4601, "C:\\Apps\\Blocked\\blocked.exe"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
OUTBOUND = {"localAddress": "192.168.1.10", "remoteAddress": "198.51.100.7", "remotePort": 443}
LOCAL, PEER = "192.168.1.10", "192.168.1.50"
PORTS = list(range(2000, 2025))


def by_text(scope, text):
    """A page script for the first element of the scope's selector whose text starts with `text`."""
    return f"[...document.querySelectorAll({json.dumps(scope)})].find((e) => e.textContent.trim().startsWith({json.dumps(text)}))"


class DesktopBlockedActivity(unittest.TestCase):
    def setUp(self):
        process = {"processId": PID, "image": IMAGE, "user": USER, "groups": ["S-1-5-32-545"]}
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR, CONFIG, [process])
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_blocked_activity")
        start_inspected_quillui(self)
        self.page.wait_text("Internet")
        self.window = self.desktop.visible_windows("Quillmarrow")[0]
        self.host = Client(self.machine.socket_path)
        self.addCleanup(self.host.close)

    def wait_for(self, script, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(f"!!({script})"):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def click(self, script, what):
        self.wait_for(f"({script}) && !({script}).disabled", f"{what} is not there")
        box = self.page.box(script)
        self.assertIsNotNone(box, f"{what} has no box")
        self.desktop.click(self.window, box)

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the window is not painted")

    def deny_by_click(self):
        """The program's held connection denied on the Connection requests page; the next one is refused."""
        held, result = hold_connection(self.machine, PID, {**OUTBOUND, "localPort": 50401})
        self.click(by_text("button", "Review requests"), "Review requests")
        self.page.wait_text("blocked.exe")
        deny = "[...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === 'Deny').pop()"
        self.click(deny, "the request's Deny")
        held.join(30)
        self.assertEqual(result.get("outcome"), "blocked", result)
        again = self.host.connection(PID, kind="connect", timeout_ms=5000, localPort=50402, **OUTBOUND)
        self.assertEqual(again["outcome"], "blocked", again)

    def inject_port_attempts(self):
        for i, port in enumerate(PORTS):
            answer = self.host.request("discard", layer="inboundTransport", protocol=6, localAddress=LOCAL, localPort=port,
                                       remoteAddress=PEER, remotePort=41000 + i, interfaceIndex=7, discardModule=1,
                                       discardReason=2, packetBytes=40)
            self.assertEqual(answer["classified"], 1)

    def test_blocked_traffic_is_explained_grouped_and_opened_by_clicks(self):
        self.deny_by_click()
        self.inject_port_attempts()

        self.click(by_text("nav button", "Blocked activity"), "the sidebar's Blocked activity")
        refresh = "document.querySelector('[data-testid=discard-overview-refresh]')"
        self.wait_for(refresh, "the overview did not load")

        def counted():
            texts = self.page.evaluate("[...document.querySelectorAll('[data-testid=cause-packets]')].map((e) => e.textContent)")
            return sum(int(t.replace(",", "")) for t in texts)

        # the overview is prepared on request: its refresh asks again until every discard is stored
        deadline = time.monotonic() + 60
        while counted() < len(PORTS) + 1:
            self.assertLess(time.monotonic(), deadline, f"the tiles count only {counted()} packets")
            self.click(refresh, "the overview's refresh")
            time.sleep(1)
        self.screenshot("blocked-activity-overview.png")

        self.click("document.querySelector('[data-cause=blockingRule]')", "the rule-blocked tile")
        sheet = "document.querySelector('[data-testid=discard-selection-sheet]')"
        self.wait_for(sheet, "the cause sheet did not open")
        self.screenshot("blocked-activity-sheet.png")
        self.click(f"{sheet}.querySelector('button[aria-label=Close]')", "the sheet's close button")
        self.wait_for(f"!{sheet}", "the sheet stayed open")

        self.click(by_text("[role=radiogroup] button", "Event log"), "the Event log switch")
        row = "[...document.querySelectorAll('[data-testid=discard-row]')]"
        self.wait_for(f"{row}.length >= 2", "the event log lists fewer than two groups")
        self.assertIn(PEER, self.page.evaluate(f"{row}.map((r) => r.textContent).join(' ')"))
        self.screenshot("blocked-activity-log.png")

        # the program's attempt is older than the port attempts: the Internet zone leaves it alone
        self.click(by_text("[role=radiogroup] button", "Internet"), "the Internet zone")
        self.wait_for(f"{row}.length === 1", "the Internet zone lists other rows")
        outbound = f"{row}.find((r) => r.textContent.includes({json.dumps(OUTBOUND['remoteAddress'])}))"
        self.click(outbound, "the blocked program's row")
        verdict = "document.querySelector('[role=dialog] [data-testid=discard-verdict]')"
        self.wait_for(f"{verdict} && {verdict}.textContent.endsWith('was blocked by Quillmarrow rule.')",
                      "the verdict does not name the program's rule")
        self.screenshot("blocked-activity-dialog.png")
        self.click(by_text("[role=dialog] footer button", "Close"), "Close")

        self.click(by_text("nav button", "Security Events"), "the sidebar's Security Events")
        scan = "document.querySelector('[data-testid=security-event-row]')"
        self.wait_for(scan, "the port scan is not listed", timeout=60)
        self.click(scan, "the port scan's row")
        # the detail moves the dialog's buttons when it arrives: click once it is in
        self.wait_for("document.querySelector('[role=dialog]') && "
                      "!document.querySelector('[role=dialog]').textContent.includes('Loading details')",
                      "the port scan's detail did not load")
        time.sleep(0.5)  # the dialog's opening animation
        self.click(by_text("[role=dialog] button", "Show recorded attempts"), "Show recorded attempts")
        self.wait_for("document.querySelector('[data-testid=discard-evidence]')", "the log is not in evidence mode")
        self.wait_for(f"{row}.length >= 1 && {row}.every((r) => r.textContent.includes({json.dumps(PEER)}))",
                      "the evidence lists other records")
        self.screenshot("blocked-activity-evidence.png")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
