"""The desktop program quillui under Xvfb against the real quillsvc under
quillhost: its window loads the embedded frontend over the program's own
scheme, the sidebar's commands go through QWebChannel to the service and its
firewall switch shows the service's reply (the page is read through the web
engine's debugging port); a second start brings the
hidden window forward and ends. Screenshots: <build>/test-artifacts/desktop_program/.

Usage: test_desktop_program.py <build dir> [unittest options]
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import ROAMING, Quillui, artifact_folder, free_port, host_path, start_product
from page_inspector import PageInspector

BUILD_DIR = None


class DesktopProgram(unittest.TestCase):
    def setUp(self):
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_program")

    def start(self, *args, inspect_port=None):
        program = Quillui(self.machine, self.desktop, self.image, *args, inspect_port=inspect_port)
        self.addCleanup(program.stop)
        return program

    def test_the_page_reaches_the_service_and_a_second_start_brings_the_window_forward(self):
        # A start with --minimized ends at once while runOnStartup is off, before any window or connection.
        settings = os.path.join(host_path(self.machine, ROAMING), "com.tallowmere.quillmarrow", "ui-settings.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write('{"runOnStartup":false}')
        disabled = self.start("--minimized")
        self.assertEqual(disabled.process.wait(timeout=60), 0)
        self.assertIn("Quillmarrow UI startup is disabled for this Windows user", disabled.log())
        os.remove(settings)

        port = free_port()
        first = self.start("--minimized", inspect_port=port)
        first.wait_connected(self.service)
        page = PageInspector(port)
        self.addCleanup(page.close)
        page.wait_text("Emergency stop")
        # The service's approvals are on by default; the switch shows it once their reply arrived.
        switch = "document.querySelector('[data-testid=firewall-switch]')"
        deadline = time.monotonic() + 30
        while page.evaluate(f"{switch} && {switch}.getAttribute('aria-checked')") != "true":
            self.assertLess(time.monotonic(), deadline, "the firewall switch got no reply from the service")
            time.sleep(0.05)
        # Started minimized with closeToTray on: only the notification area shows it, and the page
        # knows it is not seen (the Overview polls only while it is).
        self.assertEqual(self.desktop.visible_windows("Quillmarrow"), [])
        self.assertEqual(page.evaluate("document.visibilityState"), "hidden")

        second = self.start()
        self.assertEqual(second.process.wait(timeout=30), 0)
        deadline = time.monotonic() + 20
        while not self.desktop.visible_windows("Quillmarrow"):
            self.assertLess(time.monotonic(), deadline, "the first instance's window did not come forward")
            time.sleep(0.05)
        self.assertEqual(page.evaluate("document.visibilityState"), "visible")
        # A loaded machine paints the window's first frames late: shoot until they are there.
        shot = os.path.join(self.artifacts, "main-window.png")
        deadline = time.monotonic() + 30
        while self.desktop.colours(self.desktop.screenshot(shot)) <= 16:
            self.assertLess(time.monotonic(), deadline, "the screenshot is blank")
            time.sleep(0.2)
        self.assertIsNone(first.process.poll())
        # The second start made no connection of its own.
        self.assertEqual(self.service.log().count("Quillmarrow UI client connected"), 1)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
