"""The machine's process table through the real quillhost: a program of the
machine (tests/e2e's process table client, QUILL_HOST_SOCKET set) scans its
processes as the service does, while the test starts and ends processes
with the test ops.

Usage: test_process_table.py <build dir> [unittest options]
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import HostError, Machine, e2e_program

BUILD_DIR = None
ERROR_ACCESS_DENIED = 5
ERROR_ALREADY_EXISTS = 183
ERROR_NOT_FOUND = 1168

ALICE = "S-1-5-21-1-2-3-1001"
SCENARIO = {"users": [{"name": "alice", "sid": ALICE}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]}],
            "testMachine": True}


class MachineFixture(unittest.TestCase):
    """quillhost with the scenario's processes, and a scan of them by a
    program of the machine."""

    scenario = SCENARIO

    def setUp(self):
        self.machine = Machine(BUILD_DIR, self.scenario)
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.host = self.machine.client

    def scan(self):
        """pid -> (image, token user) as the client printed them."""
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root)
        result = subprocess.run([e2e_program(BUILD_DIR, "e2e_process_table_client")], env=env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line.split(" ") for line in result.stdout.splitlines()]
        return {int(pid): (image, user) for pid, image, user in lines}


class TestMachineTest(MachineFixture):
    def test_a_started_process_appears_and_an_ended_one_is_gone(self):
        self.assertEqual(self.scan().get(4100), ("C:\\Apps\\a.exe", ALICE))

        self.host.start_process(4200, "D:\\Tools\\b.exe", "S-1-5-18", groups=["S-1-5-80-1-2-3-4-5"])
        self.host.end_process(4100)
        processes = self.scan()
        self.assertEqual(processes.get(4200), ("D:\\Tools\\b.exe", "S-1-5-18"))
        self.assertNotIn(4100, processes)

    def test_the_test_ops_refuse_a_pid_in_use_and_an_unknown_one(self):
        self.assertEqual(self.host.start_process(4100, "C:\\Apps\\c.exe", "alice", check=False),
                         ERROR_ALREADY_EXISTS)
        self.assertEqual(self.host.end_process(4300, check=False), ERROR_NOT_FOUND)
        self.host.end_process(4100)
        with self.assertRaises(HostError) as raised:
            self.host.connection(4100)
        self.assertEqual(raised.exception.error, ERROR_NOT_FOUND)


class NotATestMachineTest(MachineFixture):
    scenario = dict(SCENARIO, testMachine=False)

    def test_the_test_ops_are_refused_but_the_table_is_listed(self):
        self.assertEqual(self.host.start_process(4200, "C:\\b.exe", "alice", check=False), ERROR_ACCESS_DENIED)
        self.assertEqual(self.host.end_process(4100, check=False), ERROR_ACCESS_DENIED)
        self.assertEqual(self.scan().get(4100), ("C:\\Apps\\a.exe", ALICE))


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
