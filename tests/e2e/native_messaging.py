"""The browser's side of native messaging: quillbrowserhost started as a browser starts it, frames (u32
little-endian length + UTF-8 JSON) written to its standard input and read from its standard output."""

import json
import os
import select
import struct
import subprocess

BROWSER_HOST = os.path.join("browserhost", "quillbrowserhost.exe")
LOCAL_APP_DATA = "C:\\Users\\tester\\AppData\\Local"
HOST_LOG = os.path.join("C", "Users", "tester", "AppData", "Local", "Tallowmere", "Quillmarrow", "logs",
                        "quillbrowserhost.log")


def batch(*observations, kind="quillmarrow.browserObservations"):
    """A batch of what a browser saw, as the extension sends it."""
    return {"type": kind, "browserFamily": "chromium", "batchTimeUnixMs": 1767225600000,
            "observations": list(observations)}


def observation(hostname, ip, scheme="https"):
    return {"hostname": hostname, "ip": ip, "scheme": scheme, "resourceType": "main_frame",
            "observedTimeUnixMs": 1767225600001}


def browser_host_program(build_dir):
    return os.path.join(build_dir, "quillmarrow-browser-host", "quillbrowserhost")


class NativeHost:
    """A running host; stopped by its process on close()."""

    def __init__(self, machine, image):
        env = dict(os.environ, QUILL_ROOT=machine.root, QUILL_HOST_SOCKET=machine.socket_path,
                   LOCALAPPDATA=LOCAL_APP_DATA)
        self.process = subprocess.Popen([image], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def send_bytes(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        payload = message if isinstance(message, bytes) else json.dumps(message).encode()
        self.send_bytes(struct.pack("<I", len(payload)) + payload)

    def _read_exactly(self, count, timeout):
        data = b""
        fd = self.process.stdout.fileno()
        while len(data) < count:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                raise TimeoutError(f"no reply from the browser host within {timeout} s")
            chunk = os.read(fd, count - len(data))
            if not chunk:
                raise EOFError("the browser host closed its output")
            data += chunk
        return data

    def reply(self, timeout=20):
        (length,) = struct.unpack("<I", self._read_exactly(4, timeout))
        return json.loads(self._read_exactly(length, timeout))

    def finish(self, timeout=20):
        """Closes the input as a browser does; the host's exit code."""
        self.process.stdin.close()
        return self.process.wait(timeout=timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            if not stream.closed:
                stream.close()


def host_log(machine):
    try:
        with open(os.path.join(machine.root, HOST_LOG), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""
