"""The gateway router's SSH service in the demo: an sshd on 127.0.0.1 with a
host key made for the run, to which the simulated router's port 22 is
bridged. It is stopped by its process id, and its folder removed."""

import os
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LoopbackSshd:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quill-demo-sshd-")
        self.process = None
        try:
            self.fingerprint = self.make_host_key()
            self.port = free_port()
            self.start()
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def make_host_key(self):
        """The ed25519 host key's SHA256 fingerprint, as ssh-keygen prints it."""
        key = os.path.join(self.folder, "host_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        return subprocess.run(["ssh-keygen", "-lf", key + ".pub"], check=True, capture_output=True,
                              text=True).stdout.split()[1]

    def start(self):
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as f:
            f.write(f"ListenAddress 127.0.0.1:{self.port}\nHostKey {os.path.join(self.folder, 'host_ed25519')}\n"
                    "PidFile none\nUsePAM no\nStrictModes no\nLogLevel ERROR\n")
        os.makedirs("/run/sshd", exist_ok=True)  # its privilege separation folder
        self.process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"sshd does not listen on 127.0.0.1:{self.port}") from None
                time.sleep(0.05)

    def stop(self):
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, 9)
        if self.process:
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
