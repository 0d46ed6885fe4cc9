"""The reporter's elevated start end to end: quillreport under Xvfb on a
quillhost machine, started as uid 65534 with alice's folders and a
preconfigured request, restarts itself through the machine's runas prompt;
the elevated copy opens prepared and locked with her own files only, and
the description shows in no process's /proc/<pid>/cmdline. A refused
prompt shows its sentence and the program ends with 0; "--elevated-relaunch"
without rights does not ask again. Screenshots: <build>/test-artifacts/reporter_elevation/.

Usage: reporter_elevation_e2e.py <build dir> [unittest options]
"""

import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(SOURCE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "..", "..", "tests", "e2e"))
from quillhost_client import Machine, install_program
from desktop_fixture import Desktop, artifact_folder, host_path, local_folder, roaming_folder

BUILD_DIR = None
ALICE = 65534
DESCRIPTION = "private-description-7f3a nothing works"
CAPTION = "Quillmarrow Problem Report"
REPORTER = "C:\\Program Files\\Quillmarrow\\reporter\\quillreport.exe"


def encode_arguments(arguments):
    """platform/argument_pipe.h's form."""
    out = struct.pack("<I", len(arguments))
    for argument in arguments:
        data = argument.encode("utf-8")
        out += struct.pack("<I", len(data)) + data
    return out


def chown_tree(path, uid):
    for folder, folders, files in os.walk(path):
        os.chown(folder, uid, uid)
        for name in files:
            os.chown(os.path.join(folder, name), uid, uid)


class ReporterElevation(unittest.TestCase):
    def start_machine(self, consent):
        scenario = {
            "volumes": [{"letter": "C", "folders": ["ProgramData", "Windows/Temp", "Users"]}],
            "environment": {"ProgramData": "C:\\ProgramData", "TMP": "C:\\Windows\\Temp",
                            "SystemRoot": "C:\\Windows", "ASAN_OPTIONS": "detect_leaks=0"},
            "elevationConsent": consent,
        }
        machine = Machine(BUILD_DIR, scenario)
        self.addCleanup(lambda: shutil.rmtree(machine.root, ignore_errors=True))
        self.addCleanup(machine.stop)
        install_program(machine, os.path.join(BUILD_DIR, "quillmarrow-report", "quillreport"),
                        os.path.join("reporter", "quillreport.exe"))
        self.addCleanup(self.end_reporters, machine)
        logs = os.path.join(host_path(machine, local_folder("alice")), "com.tallowmere.quillmarrow", "logs")
        os.makedirs(logs)
        os.makedirs(os.path.join(host_path(machine, roaming_folder("alice")), "com.tallowmere.quillmarrow"))
        with open(os.path.join(logs, "quillui.log"), "w") as f:
            f.write("alice's own log\n")
        chown_tree(host_path(machine, "C:\\Users\\alice"), ALICE)
        # Planted in her folder, not hers: an elevated copy must leave it.
        with open(os.path.join(logs, "quillui.planted.log"), "w") as f:
            f.write("root's secret\n")
        machine.start()
        # A user's program may ask the machine for elevation: the machine's
        # folders are passable and its socket open to every account.
        os.chmod(machine.root, 0o711)
        for folder in ("C", os.path.join("C", "Program Files"), os.path.join("C", "Program Files", "Quillmarrow"),
                       os.path.join("C", "Program Files", "Quillmarrow", "reporter")):
            os.chmod(os.path.join(machine.root, folder), 0o755)
        os.chmod(machine.socket_path, 0o666)
        desktop = Desktop()
        self.addCleanup(desktop.stop)
        return machine, desktop

    def start_as_alice(self, machine, desktop, arguments):
        """quillreport as uid 65534, its arguments through the pipe as quillui hands them over."""
        ours, theirs = socket.socketpair()
        env = dict(desktop.env(), QUILL_ROOT=machine.root, QUILL_HOST_SOCKET=machine.socket_path,
                   APPDATA=roaming_folder("alice"), LOCALAPPDATA=local_folder("alice"),
                   QUILL_ARGUMENT_PIPE="3", ASAN_OPTIONS="detect_leaks=0", HOME="/nonexistent",
                   PATH="/usr/bin:/bin")

        def become_alice():
            os.dup2(theirs.fileno(), 3)
            os.setgroups([])
            os.setresgid(ALICE, ALICE, ALICE)
            os.setresuid(ALICE, ALICE, ALICE)

        # No descriptor is closed after become_alice: its dup2 at 3 is the pipe
        # (Python's own descriptors are close-on-exec).
        process = subprocess.Popen([host_path(machine, REPORTER)], env=env, close_fds=False,
                                   preexec_fn=become_alice, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        theirs.close()
        ours.sendall(encode_arguments(arguments))
        ours.close()
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def reporter_pids(self, machine):
        image = host_path(machine, REPORTER)
        found = []
        for exe in glob.glob("/proc/[0-9]*/exe"):
            try:
                if os.readlink(exe) == image:
                    found.append(int(exe.split("/")[2]))
            except OSError:
                pass
        return found

    def end_reporters(self, machine):
        """Ends by pid what is left of the reporters this machine started."""
        for pid in self.reporter_pids(machine):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def wait_for_window(self, desktop, timeout=120, minimum_width=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in desktop.visible_windows(CAPTION):
                geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                          text=True, env=dict(os.environ, DISPLAY=desktop.display)).stdout
                values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                if int(values.get("WIDTH", 0)) >= minimum_width:
                    return window, int(values["WIDTH"]), int(values["HEIGHT"])
            time.sleep(0.1)
        raise AssertionError("no window named " + CAPTION)

    def close_window(self, desktop, window):
        subprocess.run(["xdotool", "windowclose", window], env=dict(os.environ, DISPLAY=desktop.display))

    def test_relaunch_with_consent_opens_prepared_with_her_files_only(self):
        machine, desktop = self.start_machine(consent=True)
        first = self.start_as_alice(machine, desktop, [
            "--preconfigured", "--description", DESCRIPTION, "--include-logs-and-settings"])
        try:
            self.assertEqual(first.wait(timeout=120), 0)
        except subprocess.TimeoutExpired:
            desktop.screenshot(os.path.join(artifact_folder(BUILD_DIR, "reporter_elevation"), "first_hung.png"))
            print(machine.output())
            raise
        window, width, height = self.wait_for_window(desktop, minimum_width=600)
        elevated = self.reporter_pids(machine)
        self.assertEqual(len(elevated), 1, elevated)
        self.assertEqual(os.stat(f"/proc/{elevated[0]}").st_uid, 0)
        # Prepared on its own: the ZIP is in root's private ReportTemp folder.
        temp = host_path(machine, "C:\\Windows\\Temp\\Tallowmere\\Quillmarrow\\ReportTemp")
        deadline = time.monotonic() + 120
        while not glob.glob(os.path.join(temp, "*", "*.zip")) and time.monotonic() < deadline:
            time.sleep(0.1)
        zips = glob.glob(os.path.join(temp, "*", "*.zip"))
        self.assertEqual(len(zips), 1)
        folder = os.stat(os.path.dirname(zips[0]))
        self.assertEqual((folder.st_uid, folder.st_mode & 0o777), (0, 0o700))
        time.sleep(1)
        with zipfile.ZipFile(zips[0]) as archive:
            names = archive.namelist()
            self.assertEqual(names, ["report.json", "logs/ui/quillui.log"])
            self.assertEqual(archive.read("logs/ui/quillui.log"), b"alice's own log\n")
            self.assertIn(DESCRIPTION, archive.read("report.json").decode())
        for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(cmdline, "rb") as f:
                    self.assertNotIn(DESCRIPTION.encode(), f.read(), cmdline)
            except OSError:
                pass
        shot = desktop.screenshot(os.path.join(artifact_folder(BUILD_DIR, "reporter_elevation"), "review.png"))
        self.assertGreater(Desktop.colours(shot), 8)
        self.close_window(desktop, window)

    def test_refused_prompt_shows_its_sentence_and_ends_with_zero(self):
        machine, desktop = self.start_machine(consent=False)
        process = self.start_as_alice(machine, desktop, [])
        window, width, _ = self.wait_for_window(desktop)
        self.assertLess(width, 600)  # the message box, not the report window
        desktop.screenshot(os.path.join(artifact_folder(BUILD_DIR, "reporter_elevation"), "refused.png"))
        subprocess.run(["xdotool", "key", "--window", window, "Return"], env=dict(os.environ, DISPLAY=desktop.display))
        self.assertEqual(process.wait(timeout=120), 0)
        self.assertEqual(self.reporter_pids(machine), [])

    def test_elevated_relaunch_without_rights_does_not_ask_again(self):
        machine, desktop = self.start_machine(consent=True)
        process = self.start_as_alice(machine, desktop, [
            "--elevated-relaunch", "--invoking-local-app-data", local_folder("alice"),
            "--invoking-roaming-app-data", roaming_folder("alice")])
        window, width, _ = self.wait_for_window(desktop)
        self.assertLess(width, 600)
        desktop.screenshot(os.path.join(artifact_folder(BUILD_DIR, "reporter_elevation"), "not_elevated.png"))
        self.assertEqual(self.reporter_pids(machine), [process.pid])
        subprocess.run(["xdotool", "key", "--window", window, "Return"], env=dict(os.environ, DISPLAY=desktop.display))
        self.assertEqual(process.wait(timeout=120), 0)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
