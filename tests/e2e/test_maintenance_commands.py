"""The installer's maintenance commands of the real quillsvc on a quillhost
machine: the driver package is installed into the machine's driver store
with its kernel service, the service and the driver run and stop, the
package is removed, the filtering engine's objects of the program and the
users' data are cleaned up; bad input changes nothing. A listing of the
machine before and after is kept in <build dir>/tests/e2e/artifacts/
maintenance_commands.

The process exit status of this host holds the low 8 bits of a command's
32-bit code; the clean-up's line on standard error shows the whole code.

Usage: test_maintenance_commands.py <build dir> [unittest options]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import RUNNING, STOPPED, HostError, Machine, install_program, quillsvc_path, service_scenario
from service_fixture import (DRIVER_PACKAGE, Service, provider_filters, provider_result, run_quillsvc,
                             stage_driver_package)

BUILD_DIR = None
FWP_E_PROVIDER_NOT_FOUND = 0x80320005
ERROR_SERVICE_DOES_NOT_EXIST = 1060
ERROR_CANT_RESOLVE_FILENAME = 1921
ERROR_GENERAL_SYNTAX = 0xE0000003
STORE = os.path.join("C", "Windows", "System32", "DriverStore", "FileRepository", "quilldrv.inf")
INSTALLED_DRIVER = os.path.join("C", "Windows", "System32", "drivers", "quilldrv.sys")
ALICE, BOB = "S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1002"
PROFILES = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
USER_FOLDERS = ("AppData/Roaming/com.tallowmere.quillmarrow", "AppData/Roaming/mere.tallow.quillmarrow",
                "AppData/Local/com.tallowmere.quillmarrow", "AppData/Local/mere.tallow.quillmarrow",
                "AppData/Local/Tallowmere/Quillmarrow", "AppData/Local/Temp/Tallowmere/Quillmarrow")
NOBODY = 65534


def scenario():
    machine = service_scenario(BUILD_DIR)
    machine["services"] = [s for s in machine["services"] if s["name"] == "quillsvc"]  # the package brings quilldrv
    machine["volumes"] = [{"letter": "C", "folders": ["ProgramData", "Users"]}]
    machine["registry"] = {
        PROFILES + ALICE: {"ProfileImagePath": {"type": "REG_EXPAND_SZ", "data": "%SystemDrive%\\Users\\alice"}},
        PROFILES + BOB: {"ProfileImagePath": {"type": "REG_SZ", "data": "C:\\Users\\bob"}},
        # A second entry for alice's folder in other letter case.
        PROFILES + "S-1-5-21-1-2-3-1003": {"ProfileImagePath": {"type": "REG_SZ", "data": "c:\\USERS\\Alice"}},
        "HKU\\" + ALICE + "\\Software\\Tallowmere\\Quillmarrow": {"Theme": {"type": "REG_SZ", "data": "dark"}},
    }
    machine["environment"] = dict(machine["environment"], SystemDrive="C:")
    return machine


def listing(root):
    """Every entry below the machine's root but quillhost's own files: path, then kind (links with target)."""
    lines = []
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative in ("host.sock", "quillhost.log", "scenario.json", "machine-clock", "eventlog.jsonl"):
                continue
            kind = (f"link -> {os.path.relpath(os.readlink(path), root)}" if os.path.islink(path)
                    else "folder" if os.path.isdir(path) else "file")
            lines.append(f"{relative}  {kind}")
    return "\n".join(sorted(lines)) + "\n"


class MaintenanceCommands(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, scenario())
        self.addCleanup(self.machine.stop)
        self.root = self.machine.root
        self.image = install_program(self.machine, quillsvc_path(BUILD_DIR), os.path.join("service", "quillsvc.exe"))
        next(s for s in self.machine.scenario["services"] if s["name"] == "quillsvc")["image"] = self.image
        with open(os.path.join(stage_driver_package(self.machine), "broken.inf"), "w") as f:
            f.write("[Version\nSignature = \"$Windows NT$\"\n")
        self.machine.start()
        self.host = self.machine.client
        self.service = Service(self.machine)
        self.artifacts = os.path.join(BUILD_DIR, "tests", "e2e", "artifacts", "maintenance_commands")
        os.makedirs(self.artifacts, exist_ok=True)

    def exists(self, *parts):
        return os.path.lexists(os.path.join(self.root, *parts))

    def write(self, relative, content="x"):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)

    def fill_profiles(self):
        """Both users' per-user folders with a read-only file each and alice's crash dumps; inside alice's
        folder a link to a shared folder; bob made his Tallowmere folder a link to a folder outside."""
        for user in ("alice", "bob"):
            for folder in USER_FOLDERS:
                if user == "bob" and "Local/Tallowmere" in folder:
                    continue
                self.write(f"C/Users/{user}/{folder}/settings.json")
                os.chmod(os.path.join(self.root, f"C/Users/{user}/{folder}/settings.json"), 0o444)
        for dump in ("quillui-20260101.dmp", "other.dmp"):
            self.write(f"C/Users/alice/AppData/Local/CrashDumps/{dump}")
        self.write("C/Shared/keep.txt")
        os.symlink(os.path.join(self.root, "C", "Shared"),
                   os.path.join(self.root, "C/Users/alice/AppData/Local/mere.tallow.quillmarrow/Downloads"))
        self.write("C/Outside/Quillmarrow/precious.txt")
        os.symlink(os.path.join(self.root, "C", "Outside"), os.path.join(self.root, "C/Users/bob/AppData/Local/Tallowmere"))

    def assert_command(self, code, *arguments, stderr="", uid=None):
        status, out, err = run_quillsvc(self.machine, *arguments, uid=uid)
        self.assertEqual((status, out, err), (code & 0xFF, "", stderr), arguments)

    def keep_listing(self, name):
        text = listing(self.root)
        with open(os.path.join(self.artifacts, name), "w") as f:
            f.write(text)
        return text

    def test_install_run_remove_and_clean_up(self):
        self.fill_profiles()
        before = self.keep_listing("before.txt")

        # Bad input: the codes, and nothing is written or deleted.
        self.assert_command(160, "--install-driver-package")
        self.assert_command(160, "--cleanup-user-data", "--cleanup-wfp-state")
        self.assert_command(160, '"--cleanup-user-data')
        self.assert_command(87, "--install-driver-package", "")
        self.assert_command(123, "--install-driver-package", "C:\\Program Files\\Quillmarrow\\driver\\quill\x07drv.inf")
        self.assert_command(123, "--install-driver-package", 'C:\\Program Files\\Quillmarrow\\driver\\quilldrv.inf"')
        self.assert_command(ERROR_GENERAL_SYNTAX, "--install-driver-package",
                            "C:\\Program Files\\Quillmarrow\\driver\\broken.inf")
        self.assert_command(0, "--uninstall-driver-package", DRIVER_PACKAGE)  # not installed
        self.assert_command(5, "--cleanup-user-data", uid=NOBODY)
        self.assert_command(5, "--cleanup-wfp-state", uid=NOBODY)
        self.assertEqual(listing(self.root), before)

        # The package: the store, the drivers folder and the kernel service.
        self.assert_command(0, "--INSTALL-DRIVER-PACKAGE", DRIVER_PACKAGE)
        self.assertTrue(self.exists(STORE, "quilldrv.inf") and self.exists(STORE, "quilldrv.sys"))
        self.assertTrue(self.exists(INSTALLED_DRIVER))
        self.assertEqual(self.host.query("quilldrv")["status"]["currentState"], STOPPED)
        self.keep_listing("installed.txt")

        # The service starts the installed driver; its objects are in the engine.
        self.service.start()
        self.assertEqual(self.host.query("quilldrv")["status"]["currentState"], RUNNING)
        self.service.stop()
        self.assertEqual(provider_result(self.machine), 0)

        # Removal stops the driver first.
        self.assertEqual(self.host.query("quilldrv")["status"]["currentState"], RUNNING)
        self.assert_command(0, "--uninstall-driver-package", DRIVER_PACKAGE)
        with self.assertRaises(HostError) as gone:
            self.host.query("quilldrv")
        self.assertEqual(gone.exception.error, ERROR_SERVICE_DOES_NOT_EXIST)
        self.assertFalse(self.exists(STORE) or self.exists(INSTALLED_DRIVER))

        self.assert_command(0, "--cleanup-wfp-state")
        self.assertEqual(provider_result(self.machine), FWP_E_PROVIDER_NOT_FOUND)
        self.assertEqual(provider_filters(self.machine), [])
        self.assert_command(0, "--cleanup-wfp-state")  # already gone

        # Bob's link on the way is refused and reported; everything else is cleaned.
        self.assert_command(ERROR_CANT_RESOLVE_FILENAME, "--cleanup-user-data",
                            stderr=f"Quillmarrow cleanup failed with Windows error {ERROR_CANT_RESOLVE_FILENAME}\n")
        self.keep_listing("after.txt")
        for user in ("alice", "bob"):
            for folder in USER_FOLDERS:
                self.assertFalse(self.exists("C", "Users", user, folder), (user, folder))
        self.assertFalse(self.exists("C/Users/alice/AppData/Local/Tallowmere"))
        self.assertFalse(self.exists("C/Users/bob/AppData/Local/Tallowmere"))  # the link itself
        self.assertEqual(os.listdir(os.path.join(self.root, "C/Users/alice/AppData/Local/CrashDumps")), ["other.dmp"])
        self.assertTrue(self.exists("C/Shared/keep.txt"))
        self.assertTrue(self.exists("C/Outside/Quillmarrow/precious.txt"))


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
