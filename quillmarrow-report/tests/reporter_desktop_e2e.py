"""The reporter from quillui to "Report sent", end to end under Xvfb on a
quillhost machine: quillui, which finds no service, offers "Create problem
report"; a pointer click on it starts quillreport (the desktop runs as root,
so no relaunch); pointer clicks at the window's places prepare the report,
agree and send it to a report server (this folder's https_report_peer.py,
started and stopped here) that the machine's host table and roots name and
trust. The server checks what it received: /v1/reports, the four headers,
the user agent, the length and bytes of the ZIP, the manifest's report id.
The road is run with quillui in English and in Arabic (its page right to
left; the reporter's own texts are English in every locale).
Screenshots of quillui, the review and "Report sent": <build>/test-artifacts/reporter_desktop/.

Usage: reporter_desktop_e2e.py <build dir> [unittest options]
"""

import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(SOURCE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "..", "..", "tests", "e2e"))
from quillhost_client import Machine, install_program
from desktop_fixture import (Desktop, Quillui, artifact_folder, free_port, host_path, install_quillui, local_folder,
                             user_folders)
from page_inspector import PageInspector

BUILD_DIR = None
HOST = "reports.tallowmere.example"
PEER_ADDRESS = "127.0.0.77"
CAPTION = "Quillmarrow Problem Report"
# The report window's places at 96 dots per inch: prepare, consent, send.
PREPARE = (18 + 105, 298 + 15)
CONSENT = (18 + 8, 550 + 12)
SEND = (18 + 65, 587 + 16)


class Peer:
    """The report server on PEER_ADDRESS:443, its lines read as they come."""

    def __init__(self, folder):
        subprocess.run([sys.executable, os.path.join(SOURCE, "https_report_peer.py"), "make-cert", folder, HOST],
                       check=True)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "https_report_peer.py"), "serve", f"{folder}/cert.pem",
             f"{folder}/key.pem", "--status", "201", "--listen", PEER_ADDRESS, "443"],
            stdout=subprocess.PIPE, text=True)
        self.lines = []
        first = self.process.stdout.readline()
        if not first.startswith("port "):
            raise RuntimeError("the report server did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def requests(self):
        return [json.loads(line[len("request "):]) for line in self.lines if line.startswith("request ")]

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process.stdout.close()


def end_reporters(image):
    """Ends the reporters this test's machine started (their image is the machine's copy), by pid."""
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(exe) == image:
                os.kill(int(exe.split("/")[2]), signal.SIGKILL)
        except OSError:
            pass


class ReporterDesktop(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, {"volumes": [{"letter": "C", "folders": ["ProgramData", "Windows/Temp"]}],
                                           "environment": {"ProgramData": "C:\\ProgramData"}})
        self.addCleanup(lambda: shutil.rmtree(self.machine.root, ignore_errors=True))
        self.addCleanup(self.machine.stop)
        self.image = install_quillui(self.machine, BUILD_DIR)
        reporter = install_program(self.machine, os.path.join(BUILD_DIR, "quillmarrow-report", "quillreport"),
                                   os.path.join("reporter", "quillreport.exe"))
        self.addCleanup(end_reporters, reporter)
        user_folders(self.machine)
        logs = os.path.join(host_path(self.machine, local_folder("alice")), "Tallowmere", "Quillmarrow", "logs")
        os.makedirs(logs)
        with open(os.path.join(logs, "quillbrowserhost.log"), "w") as f:
            f.write("browser host started\n")
        etc = host_path(self.machine, "C:\\Windows\\System32\\drivers\\etc")
        os.makedirs(etc)
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write(f"{PEER_ADDRESS} {HOST}\n")
        peer_folder = os.path.join(self.machine.root, "peer")
        os.makedirs(peer_folder)
        self.peer = Peer(peer_folder)
        self.addCleanup(self.peer.stop)
        config = host_path(self.machine, "C:\\Windows\\System32\\config")
        os.makedirs(config)
        shutil.copy(os.path.join(peer_folder, "cert.pem"), os.path.join(config, "https-roots.pem"))
        self.machine.start()
        self.desktop = Desktop()
        self.addCleanup(self.desktop.stop)
        self.artifacts = artifact_folder(BUILD_DIR, "reporter_desktop")
        # What quillui hands the reporter it starts.
        for name, value in (("SystemRoot", "C:\\Windows"), ("TMP", "C:\\Windows\\Temp")):
            previous = os.environ.get(name)
            os.environ[name] = value
            self.addCleanup(lambda n=name, v=previous: os.environ.pop(n) if v is None else os.environ.update({n: v}))

    def window(self, minimum_width, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.desktop.visible_windows(CAPTION):
                geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                          text=True, env=dict(os.environ, DISPLAY=self.desktop.display)).stdout
                values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                if int(values.get("WIDTH", 0)) >= minimum_width:
                    return window
            time.sleep(0.1)
        raise AssertionError(f"no {CAPTION} window of at least {minimum_width} pixels")

    def shot(self, name):
        time.sleep(0.5)
        return self.desktop.screenshot(os.path.join(self.artifacts, name))

    def test_create_report_in_quillui_prepares_and_sends(self):
        self.prepare_and_send("en_US.UTF-8", "")

    def test_the_same_from_quillui_in_arabic(self):
        self.prepare_and_send("ar_EG.UTF-8", "-ar")

    def prepare_and_send(self, locale, suffix):
        """The whole road, quillui started in `locale`; screenshots named with `suffix`."""
        for name in ("LANG", "LANGUAGE", "LC_ALL"):
            previous = os.environ.get(name)
            os.environ[name] = locale if name != "LANGUAGE" else locale.split(".")[0]
            self.addCleanup(lambda n=name, v=previous: os.environ.pop(n) if v is None else os.environ.update({n: v}))
        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        page = PageInspector(port, timeout=180)  # a loaded machine starts the web engine slowly
        self.addCleanup(page.close)
        page.wait_text("Create problem report", timeout=90)
        if suffix == "-ar":
            self.assertEqual(page.evaluate("document.documentElement.dir"), "rtl")
        shell = self.desktop.visible_windows("Quillmarrow")[0]
        self.shot(f"quillui{suffix}.png")
        self.desktop.click(shell, page.box("[...document.querySelectorAll('button')].find((b) => "
                                           "b.textContent.trim() === 'Create problem report')"))

        report = self.window(minimum_width=800)
        self.desktop.click(report, PREPARE)
        temp = host_path(self.machine, "C:\\Windows\\Temp\\Tallowmere\\Quillmarrow\\ReportTemp")
        deadline = time.monotonic() + 120
        while not glob.glob(os.path.join(temp, "*", "*.zip")) and time.monotonic() < deadline:
            time.sleep(0.1)
        zips = glob.glob(os.path.join(temp, "*", "*.zip"))
        self.assertEqual(len(zips), 1)
        time.sleep(0.5)
        with open(zips[0], "rb") as f:
            package = f.read()
        with zipfile.ZipFile(zips[0]) as archive:
            names = archive.namelist()
            self.assertEqual(names[0], "report.json")
            self.assertEqual(sorted(names[1:]), ["logs/browser-host/quillbrowserhost.log", "logs/ui/quillui.log"])
            report_id = json.loads(archive.read("report.json"))["reportId"]
        self.shot(f"review{suffix}.png")

        self.desktop.click(report, CONSENT)
        self.desktop.click(report, SEND)
        deadline = time.monotonic() + 120
        while not self.peer.requests() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.window(minimum_width=200)  # the "Report sent successfully." box over the window
        self.shot(f"report_sent{suffix}.png")
        requests = self.peer.requests()
        self.assertEqual(len(requests), 1)
        request = requests[0]
        self.assertEqual((request["method"], request["path"]), ("POST", "/v1/reports"))
        self.assertEqual(request["length"], len(package))
        self.assertEqual(request["sha256"], hashlib.sha256(package).hexdigest())
        headers = request["headers"]
        self.assertEqual(headers["content-type"], "application/zip")
        self.assertEqual(headers["x-quillmarrow-report-schema"], "1")
        self.assertEqual(headers["x-quillmarrow-report-id"], report_id)
        self.assertEqual(headers["x-quillmarrow-version"], "1.0.4.0")
        self.assertEqual(headers["user-agent"], "Quillmarrow Problem Reporter/1")


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
