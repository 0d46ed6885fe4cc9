"""The service runtime with the real quillhost, quillsvc and quilldrv: start-up
with the driver, power transitions read back from the driver, the stop and
its clean-up order, start-ups that fail on the driver, and a start on a
damaged stats database.

Usage:
    test_service_runtime.py <build dir> [unittest options]
"""

import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (CONTROL_STOP, PBT_APMRESUMESUSPEND, PBT_APMSUSPEND, RUNNING,
                              STOPPED, Machine, service_scenario)

BUILD_DIR = None
ERROR_SERVICE_SPECIFIC_ERROR = 1066
ERROR_INVALID_PARAMETER = 87
IOCTL_QUILL_GET_IDENTITY_CONTRACT = 0x80006030
DATA = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow")


class Runtime(unittest.TestCase):
    def run_machine(self, driver_fields=None, config=None, test_machine=False, data_files=None):
        """`data_files`: name -> bytes, placed in the data folder before the start."""
        self.machine = Machine(BUILD_DIR, service_scenario(BUILD_DIR, test_machine, **(driver_fields or {})))
        self.addCleanup(self.machine.stop)
        files = dict(data_files or {})
        if config is not None:
            files["quillsvc-config.yaml"] = config.encode()
        if files:
            folder = self.data_folder()
            os.makedirs(folder, mode=0o700)
            os.chmod(os.path.dirname(folder), 0o700)
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
        self.machine.start()
        self.client = self.machine.client

    def data_folder(self):
        return os.path.join(self.machine.root, DATA)

    def log(self):
        path = os.path.join(self.machine.root, DATA, "logs", "quillsvc.log")
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()

    def assert_in_order(self, text, lines):
        last = -1
        for line in lines:
            at = text.find(line, last + 1)
            self.assertGreater(at, last, f"{line!r} missing or out of order")
            last = at

    def test_runs_with_the_driver_switches_power_and_stops_in_order(self):
        self.run_machine(config="cnnRetentionDelaySeconds: 120\n", test_machine=True)
        self.client.start("quillsvc")
        self.client.wait_for_state("quillsvc", RUNNING, timeout=20)
        self.assertEqual(self.client.record("quilldrv")["status"]["currentState"], RUNNING)
        log = self.log()
        self.assertIn("Applied driver runtime config; reason=startup", log)
        self.assertIn("Service startup completed; elapsedMs=", log)

        # The driver holds the pushed settings and the power state.
        state = self.client.driver_state()
        self.assertEqual(state["cnnRetentionDelaySeconds"], 120)
        self.assertEqual(state["powerTransition"], 0)
        self.assertEqual(self.client.power_event(PBT_APMSUSPEND), 1)
        self.client.wait_for(lambda: self.client.driver_state()["powerTransition"] == 1,
                             what="quiesced driver")
        self.assertEqual(self.client.power_event(PBT_APMRESUMESUSPEND), 1)
        self.client.wait_for(lambda: self.client.driver_state()["powerTransition"] == 0,
                             what="driver out of the power transition")

        self.client.control("quillsvc", CONTROL_STOP)
        stopped = self.client.wait_for_state("quillsvc", STOPPED, timeout=20)
        self.assertEqual(stopped["status"]["win32ExitCode"], 0)
        self.client.wait_for(lambda: self.client.record("quillsvc")["processExitCode"] is not None,
                             what="process exit")
        self.assertEqual(self.client.record("quillsvc")["processExitCode"], 0)
        self.assert_in_order(self.log(), [
            "Driver app-firewall power state changed; eventType=4 quiesced=true",
            "Driver app-firewall power state changed; eventType=7 quiesced=false",
            "Stopping notification worker...", "notification worker stopped",
            "Cleaning up service resources...", "Service cleanup completed",
            "Quillmarrow Service stopped"])
        self.assertNotIn("Notification loop error", self.log())

    def test_an_adapter_change_resends_the_local_prefixes_once(self):
        self.run_machine(test_machine=True)
        self.client.start("quillsvc")
        self.client.wait_for_state("quillsvc", RUNNING, timeout=20)
        before = self.client.driver_state()["localPrefixCount"]
        applied = "Applied driver runtime config; reason=networkAddressChange"
        self.assertNotIn(applied, self.log())

        self.client.set_adapters([{
            "ifIndex": 7, "name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
            "friendlyName": "Ethernet", "ifType": 6, "operStatus": 1,
            "unicast": [{"address": "192.168.40.12", "prefixLength": 24}]}])
        # One refresh after the 5 s debounce.
        self.client.wait_for(lambda: applied in self.log(), timeout=8, what="network refresh")
        self.assertEqual(self.client.driver_state()["localPrefixCount"], before + 1)
        self.assertEqual(self.log().count(applied), 1)

    def test_an_unusable_adapter_list_is_refused(self):
        self.run_machine()
        for adapters in ([{"ifIndex": 1}], [{"ifIndex": 1, "name": "a", "unicast": [{"address": "300.1.1.1"}]}],
                         [{"ifIndex": 1, "name": "a", "mtu": 1500}], {"ifIndex": 1}):
            self.assertEqual(self.client.set_adapters(adapters, check=False), ERROR_INVALID_PARAMETER,
                             adapters)

    def test_a_start_on_a_damaged_database_runs_on_a_new_one_and_keeps_the_damaged_file(self):
        garbage = random.Random(41).randbytes(64 * 1024)
        self.run_machine(data_files={"quill-stats.db": garbage})
        self.client.start("quillsvc")
        self.client.wait_for_state("quillsvc", RUNNING, timeout=20)

        copies = [name for name in os.listdir(self.data_folder()) if name.startswith("quill-stats.db.damaged-")]
        self.assertEqual(len(copies), 1, copies)
        self.assertRegex(copies[0], r"^quill-stats\.db\.damaged-\d{8}-\d{6}$")
        with open(os.path.join(self.data_folder(), copies[0]), "rb") as f:
            self.assertEqual(f.read(), garbage)
        with open(os.path.join(self.data_folder(), "quill-stats.db"), "rb") as f:
            self.assertTrue(f.read(16).startswith(b"SQLite format 3"))
        said = ("); moved it aside as C:\\ProgramData\\Tallowmere\\Quillmarrow\\" + copies[0] +
                " and started on a new database")
        log = self.log()
        self.assertRegex(log, r"\[critical\] Stats database was damaged \(Failed to configure SQLite connection: "
                              r"[^\r]*: file is not a database" + re.escape(said))
        self.assertLess(log.find("Stats database was damaged"), log.find("Service startup completed"))
        reported = [r for r in self.client.event_log() if "Stats database was damaged" in r["text"]]
        self.assertEqual(len(reported), 1, reported)
        self.assertIn(said, reported[0]["text"])

    def assert_start_fails(self, entry, timeout=20):
        self.client.start("quillsvc")
        stopped = self.client.wait_for_state("quillsvc", STOPPED, timeout=timeout)
        self.assertEqual(stopped["status"]["win32ExitCode"], ERROR_SERVICE_SPECIFIC_ERROR)
        log = self.log()
        self.assertIn("[critical] Failed to initialize native service " + entry, log)
        self.assertNotIn("Service startup completed", log)

    def test_a_driver_that_fails_to_start(self):
        self.run_machine({"driverStart": "fail", "exitCode": 31})
        self.assert_start_fails("(0x8007001F): Failed to start quilldrv")

    def test_a_driver_that_stops_right_after_its_start(self):
        self.run_machine({"driverStart": "stopAfterStart", "exitCode": 1275})
        self.assert_start_fails("(0x800704FB): quilldrv did not reach the running state")

    def test_a_driver_that_never_leaves_start_pending(self):
        self.run_machine({"driverStart": "hang"})
        self.assert_start_fails("(0x800705B4): Timed out waiting for quilldrv to start", timeout=30)

    def test_a_driver_of_another_identity_contract(self):
        # The device answers GET_IDENTITY_CONTRACT with version 2 in place of the driver.
        self.run_machine({"ioctlAnswers": [{"code": IOCTL_QUILL_GET_IDENTITY_CONTRACT, "output": "02000000"}]},
                         test_machine=True)
        self.assert_start_fails(
            "(0x8007051A): Quillmarrow service and driver use different firewall identity "
            "contracts. Update both components.")


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
