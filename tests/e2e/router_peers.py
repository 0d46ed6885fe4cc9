"""The router's real peers on loopback: an sshd and openssl s_server, made and
started by a test and stopped by their pid, and the fingerprints that
ssh-keygen and openssl give for their keys. quillhost bridges the simulated
router's ports to them."""

import base64
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def unpadded(digest):
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


def certificate_key_fingerprint(cert):
    """SHA-256 of the certificate's public key information, as the TLS probe writes it."""
    pubkey = run("openssl", "x509", "-in", cert, "-pubkey", "-noout")
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pubkey.encode(),
                         capture_output=True, check=True).stdout
    return unpadded(subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                                   capture_output=True, check=True).stdout)


class Peer:
    """A child process stopped by its pid; its standard input stays open
    (s_server ends at its end). Its standard error goes to `log` when given."""

    def __init__(self, test, *command, log=None):
        self.log = open(log, "ab") if log else None
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=self.log or subprocess.DEVNULL, stdin=subprocess.PIPE)
        test.addCleanup(self.stop)

    @property
    def pid(self):
        return self.process.pid

    def pause(self):
        """SIGSTOP: connections still complete in the kernel's backlog, but nothing answers them."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdin.close()
        if self.log:
            self.log.close()
            self.log = None


class SshPeer:
    """sshd on one loopback port; each start has a fresh ed25519 host key.
    Its log (LogLevel VERBOSE) names every connection it accepted."""

    def __init__(self, test, folder):
        self.test = test
        self.folder = folder
        self.port = free_port()
        self.log_path = os.path.join(folder, "sshd.log")
        self.starts = 0
        self.peer = None

    def start(self):
        self.starts += 1
        self.key = os.path.join(self.folder, f"host_ed25519_{self.starts}")
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.key)
        os.makedirs("/run/sshd", exist_ok=True)
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as f:
            f.write(f"ListenAddress 127.0.0.1:{self.port}\nHostKey {self.key}\n"
                    "PidFile none\nUsePAM no\nStrictModes no\nLogLevel VERBOSE\n")
        self.peer = Peer(self.test, "/usr/sbin/sshd", "-D", "-e", "-f", config, log=self.log_path)
        wait_for(self.port)

    def restart_with_new_key(self):
        self.peer.stop()
        self.start()

    def fingerprint(self):
        """What ssh-keygen -lf says of the current host key."""
        return run("ssh-keygen", "-lf", self.key + ".pub").split()[1]

    def connections(self):
        """How many connections sshd accepted so far, from its log."""
        return self.logged("Connection from ")

    def closed(self):
        """How many connections sshd saw end so far, from its log (a peer's close or its disconnect message)."""
        return self.logged("Connection closed by ", "Connection reset by ", "Disconnected from ")

    def logged(self, *texts):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return sum(any(text in line for text in texts) for line in f)
        except FileNotFoundError:
            return 0


def make_certificate(folder, name, expired=False):
    """A P-256 key and a self-signed certificate for it: valid for two days, or expired in 2020."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    if not expired:
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=router")
        return key, cert
    ca = os.path.join(folder, name + "-ca")
    os.makedirs(ca)
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as serial:
        serial.write("01\n")
    with open(os.path.join(ca, "ca.cnf"), "w") as config:
        config.write(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {ca}/index.txt\nnew_certs_dir = {ca}\n"
                     f"serial = {ca}/serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n")
    run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", cert + ".csr", "-subj", "/CN=router")
    run("openssl", "ca", "-batch", "-selfsign", "-keyfile", key, "-in", cert + ".csr", "-out", cert,
        "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-config", os.path.join(ca, "ca.cnf"))
    return key, cert


class TlsPeer:
    """openssl s_server on one loopback port; each start has a fresh key and certificate."""

    def __init__(self, test, folder, name="tls", expired=False):
        self.test = test
        self.folder = folder
        self.name = name
        self.expired = expired
        self.port = free_port()
        self.starts = 0
        self.peer = None

    def start(self):
        self.starts += 1
        key, self.cert = make_certificate(self.folder, f"{self.name}_{self.starts}", self.expired)
        self.peer = Peer(self.test, "openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-cert", self.cert,
                         "-key", key, "-quiet")
        wait_for(self.port)

    def restart_with_new_key(self):
        self.peer.stop()
        self.start()

    def fingerprint(self):
        return certificate_key_fingerprint(self.cert)
