"""quillui's update state end to end, in the real quillui under Xvfb against
the real quillsvc under quillhost: started from a state file that only the
legacy folder holds (two byte-order marks, a saved release), the program
writes it to the new place, its page's update store reads the status, the
automatic-checks switch called from the page's script through the bridge
writes a file that an independent writer here reproduces byte for byte,
and the release notes open as one record of the machine's shell.

Against the scripted HTTPS peer (https_peer.py) as update and download
host: with a check due at the start, the first automatic check comes 60 s
after it and not before; its "update://available" reaches the frontend's
notifier, whose notification the test's D-Bus server shows; the download
and start asked for from the page's script through the bridge send progress
and status to the page and end in the shell record of the served bytes; a
window close is refused while the download runs and done after the start.
Screenshots: <build>/test-artifacts/desktop_updates/.

Usage: test_desktop_updates.py <build dir> [unittest options]
"""

import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import LOCAL, ROAMING, Quillui, artifact_folder, free_port, host_path, start_product
from notification_server import NotificationServer
from page_inspector import PageInspector
from quillhost_client import sign_programs
from test_desktop_commands import BRIDGE_CALLER

BUILD_DIR = None
NOTES = "https://www.quillmarrow.test/notes/1.4.2?from=e2e#changes"
RELEASE = {
    "version": "1.4.2",
    "isBeta": False,
    "releaseDate": "2026-03-01",
    "shortDescription": "Faster start \u2014 caf\u00e9/\"quoted\"\ttabbed",
    "releaseNotesUrl": NOTES,
    "downloads": {
        "x64": "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe",
        "arm64": "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe",
    },
}
KEYS = ["automaticChecksEnabled", "includeBetaUpdates", "lastCheckedAt", "nextAutomaticCheckAt", "lastResult",
        "lastError", "consecutiveAutomaticFailures", "lastNotifiedRelease", "availableUpdate"]


def state_file_text(state):
    """update-state.json as the layout says: every key in order, two spaces a level, absent values as null,
    only the quotation mark, the backslash and the characters below U+0020 escaped, no final line break."""
    ordered = {key: state.get(key) for key in KEYS}
    return json.dumps(ordered, indent=2, ensure_ascii=False)


PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "https_peer.py")
INSTALLER = LOCAL + "\\com.tallowmere.quillmarrow\\updates\\Quillmarrow-1.4.2-x64.exe"
# Collects the bridge's messages about updates as the page receives them.
UPDATE_EVENTS = r"""(() => {
  if (window.__updateEvents) return true;
  window.__updateEvents = [];
  const transport = qt.webChannelTransport;
  const previous = transport.onmessage;
  transport.onmessage = (message) => {
    const text = typeof message.data === "string" ? message.data : JSON.stringify(message.data);
    if (text.includes("update://")) window.__updateEvents.push(text);
    if (previous) previous.call(transport, message);
  };
  return true;
})()"""


def request_window_close(display, window):
    """WM_DELETE_WINDOW to the window, as a window manager sends it when the user closes it."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    connection = x11.XOpenDisplay(display.encode())
    event = ClientMessage(type=33, send_event=1, display=connection, window=int(window),
                          message_type=x11.XInternAtom(connection, b"WM_PROTOCOLS", 0), format=32)
    event.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


class UpdatePeer:
    """https_peer.py serving `script`, with its own CA; stopped by its pid."""

    def __init__(self, folder, script):
        os.makedirs(folder, exist_ok=True)
        subprocess.run([sys.executable, PEER, "make-ca", folder], check=True)
        subprocess.run([sys.executable, PEER, "make-cert", folder, folder, "updates.quillmarrow.test",
                        "downloads.quillmarrow.test"], check=True)
        with open(os.path.join(folder, "script.json"), "w") as f:
            json.dump(script, f)
        self.ca = os.path.join(folder, "ca.pem")
        self.process = subprocess.Popen([sys.executable, PEER, "serve", os.path.join(folder, "cert.pem"),
                                         os.path.join(folder, "key.pem"), os.path.join(folder, "script.json")],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])
        self.requests = []

    def next_request(self):
        """Blocks until the next request line: (monotonic time, request)."""
        line = self.process.stdout.readline()
        return time.monotonic(), json.loads(line[len("request "):])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class DesktopUpdates(unittest.TestCase):
    def setUp(self):
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR)
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_updates")
        self.state_path = host_path(self.machine, ROAMING + "\\com.tallowmere.quillmarrow\\update-state.json")
        legacy = host_path(self.machine, ROAMING + "\\mere.tallow.quillmarrow\\update-state.json")
        os.makedirs(os.path.dirname(legacy), exist_ok=True)
        self.legacy_bytes = ("\ufeff\ufeff" + json.dumps({
            "automaticChecksEnabled": True, "nextAutomaticCheckAt": 1767229200000, "lastResult": "available",
            "lastCheckedAt": 1767225600000, "lastError": "unit\u001fseparator", "availableUpdate": RELEASE, "someFutureKey": [1, {"x": None}]})).encode()
        with open(legacy, "wb") as f:
            f.write(self.legacy_bytes)
        self.legacy = legacy

    def read_state(self):
        with open(self.state_path, "rb") as f:
            return f.read()

    def call(self, page, name, **args):
        return page.evaluate(f"window.__e2eInvoke({json.dumps(name)}, {json.dumps(args)})", timeout=60)

    def shell_records(self):
        path = os.path.join(self.machine.root, "shell.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_the_legacy_state_is_carried_over_read_saved_and_opened(self):
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        try:
            # A loaded machine starts the web engine slowly.
            self.service.wait_for_log(f"Quillmarrow UI client connected; pid={quillui.process.pid}", timeout=150)
        except AssertionError as error:
            raise AssertionError(f"{error}\nquillui (exit {quillui.process.poll()}) logged:\n{quillui.log()[-3000:]}\n"
                                 f"its standard error ends:\n{quillui.stderr()[-3000:]}") from None
        page = PageInspector(port)
        self.addCleanup(page.close)
        page.wait_text("Emergency stop")

        # Carried over at the start: the same state at the new place, the legacy file untouched.
        expected = {"automaticChecksEnabled": True, "includeBetaUpdates": False, "lastCheckedAt": 1767225600000,
                    "nextAutomaticCheckAt": 1767229200000, "lastResult": "available", "lastError": "unit\u001fseparator",
                    "consecutiveAutomaticFailures": 0, "lastNotifiedRelease": None, "availableUpdate": RELEASE}
        self.assertEqual(self.read_state().decode("utf-8"), state_file_text(expected))
        with open(self.legacy, "rb") as f:
            self.assertEqual(f.read(), self.legacy_bytes)

        self.assertTrue(page.evaluate(BRIDGE_CALLER))
        status = self.call(page, "get_update_status")
        self.assertEqual((status["ok"], status["kind"]), (True, "record"), status)
        self.assertEqual(status["value"]["phase"], "available")
        self.assertEqual(status["value"]["availableUpdate"], RELEASE)
        self.assertEqual(status["value"]["installedVersion"], "1.0.4")
        self.assertIsNone(status["value"]["percentage"])
        # The page's own update store read it at its start without a failure.
        self.assertNotIn("Update operation failed", quillui.log())

        switched = self.call(page, "set_automatic_update_checks", enabled=False)
        self.assertEqual((switched["ok"], switched["kind"]), (True, "record"), switched)
        self.assertFalse(switched["value"]["automaticChecksEnabled"])
        self.assertIsNone(switched["value"]["nextAutomaticCheckAt"])
        expected.update(automaticChecksEnabled=False, nextAutomaticCheckAt=None)
        self.assertEqual(self.read_state(), state_file_text(expected).encode("utf-8"))

        self.assertEqual(self.shell_records(), [])
        opened = self.call(page, "open_update_release_notes")
        self.assertEqual((opened["ok"], opened["kind"]), (True, "null"), opened)
        deadline = time.monotonic() + 10
        while not self.shell_records() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.shell_records(), [{"operation": "open", "target": NOTES}])

        self.desktop.screenshot(os.path.join(self.artifacts, "window.png"))
        self.assertNotIn("Update operation failed", quillui.log())


    def test_a_due_check_finds_the_release_which_downloads_verifies_and_starts(self):
        fixture = os.path.join(BUILD_DIR, "quillmarrow-platform", "tests", "pe_fixtures", "installer-1.4.2.0.exe")
        served = os.path.join(self.machine.root, "served", "Quillmarrow-1.4.2-x64.exe")
        os.makedirs(os.path.dirname(served), exist_ok=True)
        shutil.copyfile(fixture, served)
        sign_programs(self.machine, served)
        with open(served, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        feed = {"schemaVersion": 1, "latestStable": RELEASE, "latestBeta": None}
        peer = UpdatePeer(os.path.join(self.machine.root, "peer"), {
            "/latest": {"body": json.dumps(feed)},
            "/Quillmarrow-1.4.2-x64.exe": {"file": served, "piece": 2048, "pause": 0.4},
            "/Quillmarrow-1.4.2-x64.exe.p7s": {"file": served + ".p7s"},
        })
        self.addCleanup(peer.stop)
        for windows, text in (("C:\\Windows\\System32\\drivers\\etc\\hosts",
                               f"127.0.0.1:{peer.port} updates.quillmarrow.test downloads.quillmarrow.test\n"),
                              ("C:\\Windows\\System32\\config\\https-roots.pem", open(peer.ca).read())):
            os.makedirs(os.path.dirname(host_path(self.machine, windows)), exist_ok=True)
            with open(host_path(self.machine, windows), "w") as f:
                f.write(text)
        os.remove(self.legacy)
        os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
        with open(self.state_path, "w") as f:
            json.dump({"automaticChecksEnabled": True, "nextAutomaticCheckAt": 1000}, f)
        notifications = NotificationServer(self.desktop.bus_address)
        self.addCleanup(notifications.stop)

        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        started = time.monotonic()
        self.addCleanup(quillui.stop)
        self.service.wait_for_log(f"Quillmarrow UI client connected; pid={quillui.process.pid}", timeout=150)
        page = PageInspector(port)
        self.addCleanup(page.close)
        page.wait_text("Emergency stop")
        self.assertTrue(page.evaluate(BRIDGE_CALLER))
        self.assertTrue(page.evaluate(UPDATE_EVENTS))

        # The scheduler's first test comes a minute after the start, not before.
        asked_at, request = peer.next_request()
        self.assertEqual(request["path"], "/latest")
        self.assertGreaterEqual(asked_at - started, 59.5)
        self.assertLess(asked_at - started, 120)
        self.assertEqual(request["headers"]["user-agent"], "Quillmarrow/1.0.4")
        deadline = time.monotonic() + 30
        while not [n for n in notifications.shown if "1.4.2" in json.dumps(n)]:
            self.assertLess(time.monotonic(), deadline, f"no update notification: {notifications.shown}")
            time.sleep(0.1)
        self.assertEqual(self.call(page, "get_update_status")["value"]["phase"], "available")

        page.evaluate("(() => { window.__download = null; window.__e2eInvoke('download_and_install_update', {})"
                      ".then((r) => { window.__download = r; }); return true; })()")
        deadline = time.monotonic() + 30
        while self.call(page, "get_update_status")["value"]["phase"] != "downloading":
            self.assertLess(time.monotonic(), deadline, "the download did not start")
            time.sleep(0.05)
        window = self.desktop.visible_windows("Quillmarrow")[0]
        request_window_close(self.desktop.display, window)
        time.sleep(1.0)
        self.assertEqual(self.desktop.visible_windows("Quillmarrow"), [window], "closed while downloading")
        self.desktop.screenshot(os.path.join(self.artifacts, "downloading.png"))

        deadline = time.monotonic() + 120
        while page.evaluate("window.__download") is None:
            self.assertLess(time.monotonic(), deadline, "the download did not end")
            time.sleep(0.1)
        result = page.evaluate("window.__download")
        self.assertEqual((result["ok"], result["kind"]), (True, "record"), result)
        self.assertEqual(result["value"]["phase"], "awaitingElevation", result)
        self.assertIsNone(result["value"]["error"])
        events = "\n".join(page.evaluate("window.__updateEvents"))
        self.assertIn("update://download-progress", events)
        self.assertIn("update://status", events)
        self.assertIn("awaitingElevation", events)
        starts = [r for r in self.shell_records() if r.get("sha256")]
        self.assertEqual(starts, [{"operation": "open", "target": INSTALLER, "show": 5, "sha256": digest}])

        request_window_close(self.desktop.display, window)
        deadline = time.monotonic() + 20
        while self.desktop.visible_windows("Quillmarrow"):
            self.assertLess(time.monotonic(), deadline, "the window stayed after the installer started")
            time.sleep(0.1)
        self.desktop.screenshot(os.path.join(self.artifacts, "after-start.png"))


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
