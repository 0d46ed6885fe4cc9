"""The service's snapshot readers against the driver quilldrv under
quillhost, reached over quillhost's socket: every reader accepts the
driver's replies, before and after a connection of a scenario process.

Usage: test_snapshot_readers.py <build dir> [unittest options]
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import RUNNING, Machine

BUILD_DIR = None
SCENARIO = {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys", "start": "demand"}],
            "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
            "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                           "groups": ["S-1-5-32-545"]}]}
OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000,
            "remoteAddress": "198.51.100.7", "remotePort": 443}


class SnapshotReaders(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, SCENARIO)
        self.machine.start()
        self.machine.client.start("quilldrv")
        self.assertEqual(self.machine.client.query("quilldrv")["status"]["currentState"], RUNNING)

    def tearDown(self):
        self.assertEqual(self.machine.stop(), 0)

    def readers(self):
        """The client's lines as {reader: {key: value}}."""
        program = os.path.join(BUILD_DIR, "tests", "e2e", "e2e_snapshot_readers_client")
        # Drive C: of the machine, for the drive-letter form of device paths.
        os.makedirs(os.path.join(self.machine.root, "C"), exist_ok=True)
        env = dict(os.environ, QUILL_HOST_SOCKET=self.machine.socket_path, QUILL_ROOT=self.machine.root)
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = {}
        for line in done.stdout.splitlines():
            reader, *pairs = line.split()
            lines[reader] = dict(pair.split("=", 1) for pair in pairs)
        return lines

    def check_idle_replies(self, lines):
        self.assertEqual(lines["chart"]["bytes"], str(48 + 32 * 1800))
        self.assertEqual(lines["range"], {"available": "1", "bytes": str(64 + 32 * 300)})
        self.assertEqual(lines["discards"]["capacity"], "4096")
        self.assertEqual(lines["evidence"]["session"], "1")

    def test_every_reader_accepts_the_drivers_replies(self):
        idle = self.readers()
        self.assertEqual(idle["node"]["apps"], "0")
        self.assertEqual(idle["realtime"]["apps"], "1")  # the global row
        self.check_idle_replies(idle)

        connection = self.machine.client.connection(4100, "connect", **OUTBOUND)
        self.assertEqual(connection["outcome"], "permitted")
        busy = self.readers()
        self.check_idle_replies(busy)
        self.assertEqual((busy["node"]["apps"], busy["node"]["known"]), ("1", "1"))
        self.assertEqual(busy["node"]["path"], "C:\\apps\\a.exe")  # the platform's lower-case app id
        self.assertEqual(busy["realtime"], {"apps": "2", "flows": "1"})


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
