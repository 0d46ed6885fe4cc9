"""The demo's story without a display, as a newcomer's machine without one
runs it: scripts/demo.py on this build folder with DISPLAY unset. It ends
with exit code 0, tells that the desktop program's held connection was
permitted, that the service's start, the media player's announcement and
the sweep list the local devices and that the DNS names page lists the looked-up name beside the browser's;
with a service that has its router monitor, that the gateway's remembered
key is the loopback sshd's, and else that the story says it is not built;
it saves a screenshot of quillui's window for each page and dialog it shows at
the window's size and in its colours, fits its story in 190 lines, and
leaves no process behind: none in its session, none that names its machine's
folder.

Usage: test_demo.py <build dir> [unittest options]
Screenshots and logs: <build>/test-artifacts/demo/.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import accent_pixels, artifact_folder

BUILD_DIR = None
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo.py")
SCREENSHOTS = ("overview.png", "connection-request-dialog.png", "after-the-answer.png", "settings-dialog.png",
               "statistics.png", "security-events.png", "apps.png", "realtime.png", "blocked-activity.png",
               "dns-names.png", "devices.png", "device-detail.png", "routers.png", "about.png")
WINDOW_SIZE = (1180, 760)  # quillui's main window at its first start
MAX_LINES = 190


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def processes():
    """(pid, session id, command line and environment) of every process of the machine that still runs.
    An ended child whose parent went first (state Z) waits only for init to reap it."""
    listed = subprocess.run(["ps", "-e", "-ww", "-o", "pid=,sid=,stat=,args=", "e"], capture_output=True,
                            text=True, check=True).stdout
    for line in listed.splitlines():
        parts = line.split(None, 3)
        if parts[2].startswith("Z"):
            continue
        yield int(parts[0]), int(parts[1]), parts[3] if len(parts) == 4 else ""


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = artifact_folder(BUILD_DIR, "demo")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cls.demo = subprocess.Popen(["/usr/bin/python3", DEMO, BUILD_DIR, cls.output], env=env, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            cls.text, _ = cls.demo.communicate(timeout=600)
        except subprocess.TimeoutExpired:
            os.killpg(cls.demo.pid, signal.SIGKILL)
            cls.text, _ = cls.demo.communicate()
        with open(os.path.join(cls.output, "demo-output.txt"), "w", encoding="utf-8") as f:
            f.write(cls.text)

    def said(self):
        return " ".join(self.text.split())  # the story wraps its lines

    def test_the_demo_ends_with_exit_code_0(self):
        self.assertEqual(self.demo.returncode, 0, self.text[-6000:])

    def test_the_held_connection_of_the_desktop_program_was_permitted(self):
        self.assertIn("newcomer.exe is allowed, and the driver let the held connection through (outcome permitted)",
                      self.said(), self.text[-3000:])

    def test_the_local_devices_are_listed_after_the_start_the_announcement_and_the_sweep(self):
        for expected in (r"local_devices\.list: [^;]*192\.168\.1\.20[^;]*; [0-9.]+ s after the player's NOTIFY from"
                         r" 192\.168\.1\.25: [^-]*192\.168\.1\.25",
                         r"the sweep of 30 addresses completed in [0-9]+ s with [1-9][0-9]* findings?",
                         r"the devices now: [^-]*at 192\.168\.1\.20 \([^)]*Example Imaging",
                         r"the devices now: [^-]*192\.168\.1\.1 \(the gateway",
                         r"its Devices page lists (?=[^-]*LaserJot 210)[^-]*192\.168\.1\.25",
                         r"opens its detail dialog: its identity, network and [1-9][0-9]* observed services?,"
                         r" [^-]*udp/1900 ssdp"):
            with self.subTest(expected):
                self.assertRegex(self.said(), expected)

    def test_the_dns_names_page_lists_the_looked_up_and_the_browsers_names(self):
        page = re.search(r"its DNS names page lists .*?(?= - )", self.said())
        self.assertIsNotNone(page, self.text[-3000:])
        for name in ("api.example.test 198.51.100.7", "www.example.test 198.51.100.7", "cdn.example.test 2001:db8::7"):
            with self.subTest(name):
                self.assertIn(name, page.group(0))

    def test_the_about_dialogs_check_fails_without_an_update_server(self):
        self.assertRegex(self.said(), r"after a click on Check now \"Check failed\": Quillmarrow could not reach the"
                                      r" update service")

    def test_the_routers_page_and_what_is_not_shown_follow_the_service_build(self):
        routers = re.search(r"the remembered routers page, opened .*?, (says|lists|is) .*?(?= - )", self.said())
        self.assertIsNotNone(routers, self.text[-3000:])
        absent = re.search(r"not shown: (.*?)(?= - |$)", self.said())
        self.assertIsNotNone(absent, self.text[-1000:])
        # A service without its router monitor refuses the routers page's request; one with it answers.
        self.assertEqual("router monitor, not built" in absent.group(1), "does not provide" in routers.group(0),
                         (routers.group(0), absent.group(1)))
        for gone in ("discard workers", "discovery"):
            with self.subTest(gone):
                self.assertNotIn(gone, absent.group(1))

    def test_the_routers_remembered_key_is_the_loopback_sshds(self):
        if "router monitor, not built" in self.said():
            self.skipTest("this service has no router monitor")
        host_key = re.search(r"its port 22 is an sshd on 127\.0\.0\.1:[0-9]+, host key (SHA256:[A-Za-z0-9+/]+)\)",
                             self.said())
        self.assertIsNotNone(host_key, self.text[:2000])
        self.assertRegex(self.said(), r"the remembered routers page, opened from Settings, Router, Open routers, lists"
                                      r" [^-]*02:5e:10:00:00:01[^-]*1 remembered key")
        self.assertIn(f"opens the router's dialog with the remembered key SSH 22 \u00b7 ssh-ed25519 {host_key.group(1)},"
                      " the loopback sshd's own", self.said())
        self.assertGreater(accent_pixels(os.path.join(self.output, "screenshots", "router-key.png")), 50)

    def test_the_screenshots_show_the_window_at_its_size(self):
        for name in SCREENSHOTS:
            with self.subTest(name):
                path = os.path.join(self.output, "screenshots", name)
                self.assertIn(name, self.text)
                self.assertEqual(png_size(path), WINDOW_SIZE)
                self.assertGreater(accent_pixels(path), 50, f"{name}: the window is not painted")

    def test_the_story_fits_in_190_lines(self):
        self.assertLessEqual(len(self.text.splitlines()), MAX_LINES, self.text)
        self.assertNotRegex(self.text, r"Traceback|\{'", "a raw failure or a Python dictionary in the story")

    def test_no_process_of_the_demo_is_left(self):
        found = re.search(r"in (/tmp/quillhost-\S+) \(removed at the end\)", self.text)
        self.assertIsNotNone(found, "the story names no machine folder")
        root = found.group(1)
        left = [(pid, text[:200]) for pid, sid, text in processes()
                if pid != os.getpid() and (sid == self.demo.pid or root in text)]
        self.assertEqual(left, [], "processes of the demo are still running")


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
