"""tests/e2e's device client program (device_client.cc) as a child process
on the simulated machine: one command line per call, one answer line back."""

import os
import struct
import subprocess

DEVICE = r"\\.\Quillmarrow"
IOCTL_GET_REALTIME_SNAPSHOT = 0x80006024
# QUILL_REALTIME_QUERY {size 24, version 1, kind 1 (global row), zone 0, appId, reserved}.
GLOBAL_ROW_QUERY = struct.pack("<6I", 24, 1, 1, 0, 0, 0).hex()


class DeviceClient:
    def __init__(self, build_dir, socket_path):
        program = os.path.join(build_dir, "tests", "e2e", "e2e_device_client")
        env = dict(os.environ, QUILL_HOST_SOCKET=socket_path)
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def run(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer:
            raise RuntimeError(f"device client ended on {line!r}")
        return [int(answer[0])] + answer[1:]

    def open(self, slot, path=DEVICE):
        return self.run(f"open {slot} {path}")[0]

    def call_on(self, slot, code, out_len, data=""):
        """DeviceIoControl on the slot: the Win32 error, the byte count, the output."""
        error, count, output = self.run(f"call {slot} {code:#x} {out_len} {data}")
        return error, int(count), bytes.fromhex(output) if output != "-" else b""

    def call(self, code, out_len, data=""):
        return self.call_on("a", code, out_len, data)

    def wait(self, tag, ms):
        error, count, output = self.run(f"wait {tag} {ms}")
        return error, int(count), bytes.fromhex(output) if output != "-" else b""

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=10)
        self.process.stdout.close()
        if code != 0:
            raise RuntimeError(f"device client exit code {code}")
