"""The Settings and About dialogs in the real product: quillui under Xvfb
against the real quillsvc and quilldrv under quillhost. Pointer clicks in
quillui's window open Settings from the sidebar, turn "Store connection
details" off, keep blocked activity for "1 day" and choose the "High"
detection preset; a pipe client of the test's own (the relay, installed in
quillui's place once quillui has ended) then reads the service's settings
back. About's "Check now" and "Create problem report" show their failures:
the machine maps no update host, and this build has no problem reporter. Every
category is shot in the light and the dark theme:
<build>/test-artifacts/desktop_settings/.

Usage: test_desktop_settings.py <build dir> [unittest options]
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import artifact_folder, start_inspected_quillui, start_product
from quillhost_client import INSTALL_FOLDER, e2e_program, install_program, sign_programs
from service_fixture import ui_client

BUILD_DIR = None
CATEGORIES = [("General", "general"), ("Statistics", "statistics"), ("DNS", "dns"), ("Discovery", "discovery"),
              ("Firewall", "security-firewall"), ("Detections", "security-detections"), ("Router", "security-router"),
              ("Blocked activity", "security-discards")]
# The machine's hosts file names no update service: the real check fails before anything is sent.
CHECK_FAILED = "Quillmarrow could not reach the update service: The server name or address could not be resolved"
LAUNCH_FAILED = "Could not launch the preconfigured problem reporter: The Quillmarrow problem reporter is not installed."


def by_text(scope, text):
    """A page script for the first element of the scope's selector whose text is exactly `text`."""
    return f"[...document.querySelectorAll({json.dumps(scope)})].find((e) => e.textContent.trim() === {json.dumps(text)})"


class DesktopSettings(unittest.TestCase):
    def setUp(self):
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_settings")
        start_inspected_quillui(self)
        self.page.wait_text("Internet")
        self.window = self.desktop.visible_windows("Quillmarrow")[0]

    def wait_for(self, script, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(f"!!({script})"):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def click(self, script, what):
        """A pointer click on the element the script finds, once it is there, scrolled into view and enabled."""
        self.wait_for(f"(() => {{ const e = {script}; return e && !e.disabled; }})()", f"no {what} to click")
        self.page.evaluate(f"({script}).scrollIntoView({{ block: 'center' }})")
        time.sleep(0.2)  # the scroll's frame
        self.desktop.click(self.window, self.page.box(script))

    def choose(self, select_label, option):
        self.click(f"document.querySelector('[role=dialog] [role=combobox][aria-label={json.dumps(select_label)}]')",
                   f"the {select_label} select")
        self.click(by_text("[role=option]", option), f"the option {option}")
        self.wait_for(f"document.querySelector('[role=combobox][aria-label={json.dumps(select_label)}]')"
                      f".textContent.includes({json.dumps(option)})", f"{select_label} does not show {option}")

    def show_category(self, label, value):
        self.click(by_text("[data-testid=settings-categories] button", label), f"the {label} category")
        self.wait_for(f"document.querySelector('[data-testid=settings-category][data-category={value}]')",
                      f"the {label} category did not open")

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, name))
        # a window still unpainted holds a handful of colours; a drawn page with text hundreds
        self.assertGreater(self.desktop.colours(shot), 100, f"{name}: the window is not painted")

    def switch_off(self, element_id):
        switch = f"document.getElementById({json.dumps(element_id)})"
        self.wait_for(f"{switch} && !{switch}.disabled && {switch}.getAttribute('aria-checked') === 'true'",
                      f"{element_id} is not on and enabled")
        self.click(switch, element_id)
        self.wait_for(f"{switch}.getAttribute('aria-checked') === 'false' && !{switch}.disabled",
                      f"{element_id} did not settle off")

    def read_back(self):
        """The service's settings through a pipe client of the test's own, once quillui has ended."""
        self.quillui.stop()
        folder = os.path.join(self.machine.root, INSTALL_FOLDER)
        relay = install_program(self.machine, e2e_program(BUILD_DIR, "e2e_ui_pipe_relay"), os.path.join("ui", "quillui.exe"))
        sign_programs(self.machine, os.path.join(folder, "service", "quillsvc.exe"), relay)
        readings = {}
        with ui_client(self.machine, relay, self.service) as client:
            for method in ("settings.get_statistics", "settings.get_discard_storage", "settings.get_security_detection"):
                reply = client.request(method).envelope
                self.assertTrue(reply.success, f"{method}: {reply.message}")
                readings[method] = json.loads(reply.message)
        return readings

    def test_settings_are_changed_by_clicks_and_read_back_by_the_service(self):
        self.click(by_text("nav button", "Settings"), "the sidebar's Settings")
        self.wait_for("document.querySelector('[data-testid=settings-category][data-category=general]')",
                      "Settings did not open at General")
        for theme in ("Light", "Dark"):
            self.show_category("General", "general")
            self.click(by_text("[role=dialog] button[aria-pressed]", theme), f"the {theme} theme")
            self.wait_for(f"document.documentElement.classList.contains('dark') === {json.dumps(theme == 'Dark')}",
                          f"the {theme} theme is not applied")
            for label, value in CATEGORIES:
                self.show_category(label, value)
                self.screenshot(f"settings-{value}-{theme.lower()}.png")
        self.show_category("General", "general")
        self.click(by_text("[role=dialog] button[aria-pressed]", "Light"), "the Light theme")

        self.show_category("Statistics", "statistics")
        self.switch_off("statistics-connections")

        self.show_category("Blocked activity", "security-discards")
        self.choose("Blocked activity history", "1 day")
        self.wait_for("!document.querySelector('[role=combobox][aria-label=\"Blocked activity history\"]').disabled",
                      "the storage save did not settle")

        self.show_category("Detections", "security-detections")
        self.choose("Sensitivity", "High")
        self.wait_for("!document.querySelector('[role=combobox][aria-label=\"Sensitivity\"]').disabled",
                      "the detection save did not settle")
        self.screenshot("detections-high.png")
        self.click(by_text("[role=dialog] footer button", "Close"), "Close")
        self.wait_for("!document.querySelector('[role=dialog]')", "Settings did not close")

        self.click(by_text("nav button", "About"), "the sidebar's About")
        self.wait_for(f"document.querySelector('[data-testid=about-update-result]')?.textContent === 'Not checked yet'",
                      "About does not read Not checked yet")
        self.click(by_text("[role=dialog] button", "Check now"), "Check now")
        self.page.wait_text(CHECK_FAILED)
        self.wait_for(by_text("[data-sonner-toast] *", "Check failed"), "no Check failed toast")
        self.screenshot("about-check-failed.png")
        self.click(by_text("[role=dialog] button", "Create problem report"), "Create problem report")
        self.click(by_text("[role=dialog] button", "Open problem report"), "Open problem report")
        self.page.wait_text("Quillmarrow could not open the problem report window.")
        self.quillui.wait_log(LAUNCH_FAILED.replace(".", r"\."))
        self.screenshot("problem-report-failed.png")

        readings = self.read_back()
        self.assertIs(readings["settings.get_statistics"]["connectionHistoryEnabled"], False)
        self.assertEqual(readings["settings.get_discard_storage"]["retentionHours"], 24)
        self.assertEqual(readings["settings.get_security_detection"]["preset"], "high")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
