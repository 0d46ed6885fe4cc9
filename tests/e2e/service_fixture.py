"""quillsvc on a started quillhost machine: its data folder and configuration,
its log, and a start and stop that fail with both logs attached."""

import contextlib
import os
import shutil
import struct
import subprocess
import unittest

from quillhost_client import (CONTROL_STOP, INSTALL_FOLDER, RUNNING, STOPPED, EngineSession, Machine,
                              install_signed_product, quillsvc_path, start_relay)
from ui_pipe_client import UiPipeClient

DATA = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow")
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"  # the service's filtering-engine provider
DRIVER_PACKAGE = "C:\\Program Files\\Quillmarrow\\driver\\quilldrv.inf"
SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FILETIME_UNIX_EPOCH = 116444736000000000
SWEEP_SECONDS = 5 * 60  # the statistics sweep of the default configuration


def prepare_data_folder(machine, config):
    """The service's data folder in the machine's tree (owner-only, as the service demands) with `config` as its
    configuration file. Call before machine.start()."""
    folder = os.path.join(machine.root, DATA)
    os.makedirs(folder, mode=0o700)
    os.chmod(os.path.dirname(folder), 0o700)
    with open(os.path.join(folder, "quillsvc-config.yaml"), "w") as f:
        f.write(config)
    return folder


def machine_time(machine):
    """The manual machine clock's system time, in 100-ns units since 1970."""
    with open(os.path.join(machine.root, "machine-clock"), "rb") as f:
        _, _, _, file_time, _ = struct.unpack("=IIQqQ", f.read(32))
    return file_time - FILETIME_UNIX_EPOCH


def clock_to_before_sweep(machine):
    """Moves the machine clock to 1-2 s before the next sweep boundary at least 2 s away."""
    now, period = machine_time(machine), SWEEP_SECONDS * 10 ** 7
    boundary = (now // period + 1) * period
    if boundary - now < 2 * 10 ** 7:
        boundary += period
    machine.client.advance_clock((boundary - now) // 10 ** 7 - 1)


def stage_driver_package(machine):
    """The driver package (quilldrv.inf and the built quilldrv.sys) in the product's driver folder, where the
    installer finds it; returns the folder's host path."""
    folder = os.path.join(machine.root, INSTALL_FOLDER, "driver")
    os.makedirs(folder)
    shutil.copy(os.path.join(SOURCE_ROOT, "quillmarrow-drv", "package", "quilldrv.inf"), folder)
    shutil.copy(os.path.join(machine.build_dir, "quillmarrow-platform", "quillhost", "drivers", "quilldrv.sys"),
                folder)
    return folder


def run_quillsvc(machine, *arguments, uid=None):
    """quillsvc with the machine's environment, as the installer runs it; (status, stdout, stderr)."""
    env = dict(os.environ, QUILL_HOST_SOCKET=machine.socket_path, QUILL_ROOT=machine.root,
               QUILL_REGISTRY_FILE=os.path.join(machine.root, "registry.json"))
    command = [quillsvc_path(machine.build_dir), *arguments]
    if uid is not None:
        command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *command]
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def provider_filters(machine):
    """The filters of the service's provider in the machine's filtering engine."""
    engine = EngineSession(machine.socket_path)
    try:
        return [f for f in engine.filters() if f["providerKey"] == PROVIDER]
    finally:
        engine.close()


def provider_result(machine):
    """The engine's result for a lookup of the service's provider (0: it is there)."""
    engine = EngineSession(machine.socket_path)
    try:
        return engine.call("getProvider", check=False, key=PROVIDER)["result"]
    finally:
        engine.close()


@contextlib.contextmanager
def ui_client(machine, relay_image, service):
    """A UI pipe client of the running `service` through a relay of its own, its hello answered; the relay is
    this test's own child and is stopped by its process on exit."""
    relay = start_relay(machine, relay_image)
    try:
        client = UiPipeClient(relay.stdout, relay.stdin)
        hello = client.hello().envelope
        if not hello.success:
            raise AssertionError(f"the service refused the hello: {hello.message}; {service.logs()}")
        yield client
    finally:
        relay.kill()
        relay.wait()
        relay.stdin.close()
        relay.stdout.close()


class Service:
    """The installed quillsvc of `machine`, driven through the machine's host client."""

    def __init__(self, machine):
        self.machine = machine

    @property
    def host(self):
        return self.machine.client

    def path(self, *parts):
        return os.path.join(self.machine.root, DATA, *parts)

    def log(self):
        try:
            with open(self.path("logs", "quillsvc.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def logs(self):
        """The service's own log and quillhost's, where the service's stderr (and any sanitizer report) lands."""
        return (f"the service's log ends:\n{self.log()[-4000:]}\n"
                f"quillhost's log ends:\n{self.machine.output()[-4000:]}")

    def wait_for_log(self, text, timeout=30):
        try:
            self.host.wait_for(lambda: text in self.log(), timeout=timeout, what=repr(text))
        except TimeoutError as error:
            raise AssertionError(f"{error}; {self.logs()}") from error

    def start(self):
        self.host.start("quillsvc")
        try:
            self.host.wait_for_state("quillsvc", RUNNING, timeout=60)
        except TimeoutError as error:
            raise AssertionError(f"{error}; {self.logs()}") from error
        self.wait_for_log("Service startup completed")

    def stop(self):
        """Stops the service; its process must end with 0 (a sanitizer report ends it otherwise)."""
        self.host.control("quillsvc", CONTROL_STOP)
        self.host.wait_for_state("quillsvc", STOPPED, timeout=60)
        record = self.host.wait_for(lambda: self.host.record("quillsvc")["processExitCode"] is not None
                                    and self.host.record("quillsvc"), timeout=30, what="the service's exit")
        if record["processExitCode"] != 0:
            raise AssertionError(f"the service ended with {record['processExitCode']}; {self.logs()}")


class ServiceMachineTest(unittest.TestCase):
    """A test on a machine of its own, stopped by the test's clean-up: the signed product installed and `config`
    in the service's data folder. The service is not started."""

    def start_machine(self, build_dir, scenario, config, extra_programs=()):
        self.machine = Machine(build_dir, scenario)
        self.addCleanup(self.machine.stop)
        _, self.relay = install_signed_product(self.machine, extra_programs)
        self.folder = prepare_data_folder(self.machine, config)
        self.database_path = os.path.join(self.folder, "quill-stats.db")
        self.machine.start()
        self.host = self.machine.client
        self.service = Service(self.machine)
