"""quillui's update state end to end, in the real quillui under Xvfb against
the real quillsvc under quillhost: started from a state file that only the
legacy folder holds (two byte-order marks, a saved release), the program
writes it to the new place, its page's update store reads the status, the
automatic-checks switch called from the page's script through the bridge
writes a file that an independent writer here reproduces byte for byte,
and the release notes open as one record of the machine's shell.
Screenshot: <build>/test-artifacts/desktop_updates/.

Usage: test_desktop_updates.py <build dir> [unittest options]
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import ROAMING, Quillui, artifact_folder, free_port, host_path, start_product
from page_inspector import PageInspector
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


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
