"""The driver quilldrv under quillhost's service manager, reached by a
user-mode program over quillhost's socket.

Starts the real quillhost and tests/e2e's device client. Usage:
    test_driver_device.py <build dir> [unittest options]
"""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import CONTROL_STOP, RUNNING, START_PENDING, STOPPED, Machine
from device_client import GLOBAL_ROW_QUERY, IOCTL_GET_REALTIME_SNAPSHOT, DeviceClient

BUILD_DIR = None

ERROR_SUCCESS = 0
ERROR_INVALID_FUNCTION = 1
ERROR_FILE_NOT_FOUND = 2
ERROR_GEN_FAILURE = 31
ERROR_INSUFFICIENT_BUFFER = 122
ERROR_BUSY = 170
ERROR_IO_PENDING = 997
ERROR_OPERATION_ABORTED = 995
ERROR_IO_INCOMPLETE = 996
ERROR_SERVICE_DOES_NOT_EXIST = 1060
ERROR_SERVICE_NOT_ACTIVE = 1062
ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061

IOCTL_WAIT_EVENT = 0x80006000
IOCTL_GET_IDENTITY_CONTRACT = 0x80006030
IOCTL_UNKNOWN = 0x80006FFC

# Its reply: the 56-byte snapshot header and the one 152-byte global row.
GLOBAL_ROW_SNAPSHOT_SIZE = 56 + 152


def driver_scenario(test_machine=False):
    """The driver as a demand-start service; a test machine answers the test
    op raiseNotification."""
    scenario = {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys",
                              "start": "demand"}]}
    if test_machine:
        scenario["testMachine"] = True
    return scenario


class DeviceFixture(unittest.TestCase):
    """The machine with the driver started and a device client."""

    scenario = driver_scenario()

    def setUp(self):
        self.machine = Machine(BUILD_DIR, self.scenario)
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.host = self.machine.client
        self.host.start("quilldrv")
        self.assertEqual(self.host.query("quilldrv")["status"]["currentState"], RUNNING)
        self.device = DeviceClient(BUILD_DIR, self.machine.socket_path)
        self.addCleanup(self.device.close)


class DriverDevice(DeviceFixture):
    def test_short_output_gets_the_size_report(self):
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)
        # An output that holds the minimum (4 bytes) but not the whole reply:
        # STATUS_BUFFER_TOO_SMALL, 4 bytes, the needed size in the first u32.
        error, count, output = self.device.call_on("a", IOCTL_GET_REALTIME_SNAPSHOT, 16, GLOBAL_ROW_QUERY)
        self.assertEqual((error, count), (ERROR_INSUFFICIENT_BUFFER, 4))
        needed = int.from_bytes(output[:4], "little")
        self.assertEqual(needed, GLOBAL_ROW_SNAPSHOT_SIZE)
        self.assertEqual(output[4:], bytes(12), "nothing beyond the size word")

        error, count, output = self.device.call_on("a", IOCTL_GET_REALTIME_SNAPSHOT, needed, GLOBAL_ROW_QUERY)
        self.assertEqual((error, count), (ERROR_SUCCESS, needed))
        total_size, version, kind, zone, row_count, row_size = struct.unpack_from("<6I", output)
        self.assertEqual((total_size, version, kind, zone, row_count, row_size), (needed, 1, 1, 0, 1, 152))

    def test_close_completes_the_parked_request(self):
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)
        self.assertEqual(self.device.run(f"start a w {IOCTL_WAIT_EVENT:#x} 16")[0], ERROR_IO_PENDING)
        self.device.run("close a")
        self.assertEqual(self.device.wait("w", 2000)[0], ERROR_OPERATION_ABORTED)
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)


class DriverNotifications(DeviceFixture):
    """Event bits raised through the test op raiseNotification."""

    scenario = driver_scenario(test_machine=True)

    def test_one_handle_requests_and_notifications(self):
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)
        self.assertEqual(self.device.open("b"), ERROR_BUSY)

        error, count, output = self.device.call_on("a", IOCTL_GET_IDENTITY_CONTRACT, 4)
        self.assertEqual((error, count, output), (ERROR_SUCCESS, 4, (1).to_bytes(4, "little")))
        self.assertEqual(self.device.call_on("a", IOCTL_UNKNOWN, 4)[0], ERROR_INVALID_FUNCTION)
        self.assertEqual(self.device.call_on("a", IOCTL_GET_IDENTITY_CONTRACT, 2)[:2],
                         (ERROR_INSUFFICIENT_BUFFER, 0))

        # A parked WAIT_EVENT holds up neither the handle nor the raise.
        self.assertEqual(self.device.run(f"start a w1 {IOCTL_WAIT_EVENT:#x} 16")[0], ERROR_IO_PENDING)
        self.assertEqual(self.device.wait("w1", 0)[0], ERROR_IO_INCOMPLETE)
        self.assertEqual(self.device.call_on("a", IOCTL_GET_IDENTITY_CONTRACT, 4)[0], ERROR_SUCCESS)
        self.host.raise_notification(0x6)
        error, count, output = self.device.wait("w1", 2000)
        self.assertEqual((error, count), (ERROR_SUCCESS, 16))
        self.assertEqual(int.from_bytes(output[:8], "little"), 0x6)

        # Bits raised while nothing is parked wait for the next request.
        self.host.raise_notification(0x4)
        error, count, output = self.device.call_on("a", IOCTL_WAIT_EVENT, 16)
        self.assertEqual((error, int.from_bytes(output[:8], "little")), (ERROR_SUCCESS, 0x4))

        self.assertEqual(self.device.run(f"start a w2 {IOCTL_WAIT_EVENT:#x} 16")[0], ERROR_IO_PENDING)
        started = time.monotonic()
        self.assertEqual(self.device.run("cancel a")[0], ERROR_SUCCESS)
        self.assertEqual(self.device.wait("w2", 2000)[0], ERROR_OPERATION_ABORTED)
        self.assertLess(time.monotonic() - started, 1.0)

        # The second handle stayed refused and the first kept working; the
        # close disconnects, so a new open succeeds.
        self.assertEqual(self.device.call_on("a", IOCTL_GET_IDENTITY_CONTRACT, 4)[0], ERROR_SUCCESS)
        self.device.run("close a")
        self.assertEqual(self.device.open("b"), ERROR_SUCCESS)
        self.assertEqual(self.device.call_on("b", IOCTL_GET_IDENTITY_CONTRACT, 4)[0], ERROR_SUCCESS)

    def test_stop_refused_while_open_then_unloads(self):
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)
        error, status = self.host.control("quilldrv", CONTROL_STOP, check=False)
        self.assertEqual((error, status["currentState"]), (ERROR_BUSY, RUNNING))
        self.device.run("close a")
        error, status = self.host.control("quilldrv", CONTROL_STOP, check=False)
        self.assertEqual((error, status["currentState"], status["win32ExitCode"]), (0, STOPPED, 0))
        self.assertEqual(self.device.open("a"), ERROR_FILE_NOT_FOUND)
        self.assertEqual(self.host.raise_notification(1, check=False), ERROR_SERVICE_NOT_ACTIVE)
        self.host.start("quilldrv")
        self.assertEqual(self.device.open("a"), ERROR_SUCCESS)


class DriverServiceScenarios(unittest.TestCase):
    """What a client of the service manager sees of driver services that do
    not come up, on one machine: each kernel service is set up to fail in its
    own way, and "quilldrv" itself is missing."""

    @classmethod
    def setUpClass(cls):
        def kernel(name, **fields):
            return dict({"name": name, "kind": "kernel", "image": "quilldrv.sys"}, **fields)
        cls.machine = Machine(BUILD_DIR, {"services": [
            kernel("fails", driverStart="fail", exitCode=1275),
            kernel("stops", driverStart="stopAfterStart"),
            kernel("hangs", driverStart="hang"),
            kernel("unknown", image="nosuchdriver.sys"),
        ]})
        cls.addClassCleanup(cls.machine.stop)
        cls.machine.start()
        cls.host = cls.machine.client

    @classmethod
    def tearDownClass(cls):
        device = DeviceClient(BUILD_DIR, cls.machine.socket_path)
        # No driver was loaded by any of them.
        open_error = device.open("a")
        device.close()
        assert open_error == ERROR_FILE_NOT_FOUND, open_error

    def status(self, name):
        return self.host.query(name)["status"]

    def test_failing_start(self):
        self.assertEqual(self.host.request("start", check=False, name="fails")["error"], 1275)
        status = self.status("fails")
        self.assertEqual((status["currentState"], status["win32ExitCode"]), (STOPPED, 1275))

    def test_stop_right_after_start(self):
        self.host.start("stops")
        status = self.status("stops")
        self.assertEqual((status["currentState"], status["win32ExitCode"]), (STOPPED, ERROR_GEN_FAILURE))

    def test_hanging_start(self):
        self.host.start("hangs")
        status = self.status("hangs")
        self.assertEqual((status["currentState"], status["controlsAccepted"]), (START_PENDING, 0))
        error, _ = self.host.control("hangs", CONTROL_STOP, check=False)
        self.assertEqual(error, ERROR_SERVICE_CANNOT_ACCEPT_CTRL)

    def test_missing_service(self):
        self.assertEqual(self.host.request("openService", check=False, name="quilldrv")["error"],
                         ERROR_SERVICE_DOES_NOT_EXIST)

    def test_unknown_driver_image(self):
        self.assertEqual(self.host.request("start", check=False, name="unknown")["error"],
                         ERROR_FILE_NOT_FOUND)
        self.assertEqual(self.status("unknown")["win32ExitCode"], ERROR_FILE_NOT_FOUND)


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
