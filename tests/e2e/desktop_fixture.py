"""The desktop program quillui on a machine of its own: an X server (Xvfb,
or a person's display that is only used) and a D-Bus session bus started
for it and stopped by their process ids,
the program installed and signed where the service admits it
(C:\\Program Files\\Quillmarrow\\ui\\quillui.exe), its user's roaming and
local application-data folders on the machine's C: drive, its log read as
it grows, and screenshots of the screen kept under the build folder."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (INSTALL_FOLDER, Client, Machine, e2e_program, install_program, install_signed_product,
                             service_scenario, sign_programs)
from page_inspector import PageInspector
from service_fixture import Service, prepare_data_folder, ui_client

USER = "alice"


def roaming_folder(user):
    return f"C:\\Users\\{user}\\AppData\\Roaming"


def local_folder(user):
    return f"C:\\Users\\{user}\\AppData\\Local"


ROAMING = roaming_folder(USER)
LOCAL = local_folder(USER)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_display():
    for number in range(90, 190):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    raise RuntimeError("no free X display")


def display_reachable(display):
    return subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0


class Desktop:
    """An X display and a D-Bus session of its own, stopped by pid: Xvfb on
    a free display, or else `display`, which is used and left running."""

    def __init__(self, display=None):
        self.xvfb = None
        self.display = display or f":{free_display()}"
        if display is None:
            self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self.dbus.stdout.readline().strip()
        deadline = time.monotonic() + 10
        while not display_reachable(self.display):
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)

    def env(self):
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def screenshot(self, path, window="root"):
        """The screen, or the window with that X id, as a PNG file."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", window, path], check=True)
        return path

    def click(self, window, point):
        """A pointer click at a point (x, y) of the window's client area."""
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True, check=True, env=dict(os.environ, DISPLAY=self.display)).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        x, y = int(values["X"]) + round(point[0]), int(values["Y"]) + round(point[1])
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True,
                       env=dict(os.environ, DISPLAY=self.display))

    @staticmethod
    def colours(shot):
        """How many distinct colours a screenshot holds: a handful while nothing is painted."""
        return int(subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True,
                                  check=True).stdout)

    def visible_windows(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                               capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display))
        return found.stdout.split()

    def stop(self):
        for process in (self.dbus, self.xvfb):
            if process and process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
        if self.dbus.stdout:
            self.dbus.stdout.close()


# The page's connection-request dialog, as a page script finds it.
REQUEST_DIALOG = "document.querySelector('[data-testid=connection-request-dialog]')"


def wait_for_request_notification(notifications, timeout=30):
    """The first desktop notification with a Details action: a connection request's."""
    deadline = time.monotonic() + timeout
    while not any("details" in n["actions"] for n in notifications.shown):
        if time.monotonic() > deadline:
            raise AssertionError(f"no connection-request notification: {notifications.shown}")
        time.sleep(0.05)
    return next(n for n in notifications.shown if "details" in n["actions"])


def by_text(scope, text):
    """A page script for the first element of the scope's selector whose text starts with `text`."""
    return (f"[...document.querySelectorAll({json.dumps(scope)})]"
            f".find((e) => e.textContent.trim().startsWith({json.dumps(text)}))")


class PagePointer:
    """Waits on page scripts (read through the inspector) and clicks their elements with the pointer."""

    def __init__(self, test, page, desktop, window):
        self.test, self.page, self.desktop, self.window = test, page, desktop, window

    def wait_for(self, script, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(f"!!({script})"):
            self.test.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def click(self, script, what):
        self.wait_for(f"({script}) && !({script}).disabled", f"{what} is not there")
        box = self.page.box(script)
        self.test.assertIsNotNone(box, f"{what} has no box")
        self.desktop.click(self.window, box)


def accent_pixels(path):
    """How many pixels of the screenshot are of a saturated blue or green (the accent and the Allow button)."""
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    count = 0
    for i in range(0, len(raw) - 2, 3 * 7):  # every seventh pixel is enough
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if (b > r + 80 and b > 150) or (g > r + 60 and g > b + 40):
            count += 1
    return count


def artifact_folder(build_dir, name):
    folder = os.path.join(build_dir, "test-artifacts", name)
    os.makedirs(folder, exist_ok=True)
    return folder


def install_quillui(machine, build_dir):
    return install_program(machine, os.path.join(build_dir, "quillmarrow-ui", "app", "quillui"),
                           os.path.join("ui", "quillui.exe"))


def host_path(machine, windows_path):
    """The host path of a path on the machine's C: drive."""
    return os.path.join(machine.root, "C", *windows_path[3:].split("\\"))


def user_folders(machine, user=USER):
    for folder in (roaming_folder(user), local_folder(user)):
        os.makedirs(host_path(machine, folder), exist_ok=True)


def log_path(machine, user=USER):
    return os.path.join(host_path(machine, local_folder(user)), "com.tallowmere.quillmarrow", "logs", "quillui.log")


def start_product(test, build_dir, config="", processes=(), scenario_fields=None):
    """A test machine with user alice and the given processes (their images
    written as files), the signed service and quillui installed, the service
    started, and a desktop; all stopped at the test's clean-up. The machine,
    quillui's image, the service and the desktop. `scenario_fields` adds
    scenario entries (a DNS cache, say)."""
    scenario = service_scenario(build_dir, test_machine=True)
    scenario["users"] = [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}]
    if processes:
        scenario["processes"] = list(processes)
    scenario.update(scenario_fields or {})
    machine = Machine(build_dir, scenario)
    test.addCleanup(machine.stop)
    service_image, _ = install_signed_product(machine)
    image = install_quillui(machine, build_dir)
    sign_programs(machine, service_image, image)
    user_folders(machine)
    for process in processes:
        program = host_path(machine, process["image"])
        os.makedirs(os.path.dirname(program), exist_ok=True)
        with open(program, "wb") as f:
            f.write(b"MZ")
    prepare_data_folder(machine, config)
    machine.start()
    service = Service(machine)
    service.start()
    desktop = Desktop()
    test.addCleanup(desktop.stop)
    return machine, image, service, desktop


def quillui_env(machine, desktop, user=USER):
    env = dict(os.environ, QUILL_ROOT=machine.root, QUILL_HOST_SOCKET=machine.socket_path,
               APPDATA=roaming_folder(user), LOCALAPPDATA=local_folder(user), QTWEBENGINE_DISABLE_SANDBOX="1",
               QT_QPA_PLATFORM="xcb",
               # The web engine's own allocations outlive the program's exit, and its Chromium frees some
               # objects through a base type without a virtual destructor.
               ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0", **desktop.env())
    env.pop("QT_QPA_PLATFORMTHEME", None)
    return env


class Quillui:
    """One start of the installed program, for the user whose application-data
    folders it writes; with `inspect_port` its page is inspectable on that
    port of 127.0.0.1 (page_inspector.py)."""

    def __init__(self, machine, desktop, image, *args, inspect_port=None, user=USER, env=None):
        self.machine = machine
        self.user = user
        self.started = time.time()
        self.stderr_path = os.path.join(machine.root, f"quillui-{time.monotonic_ns()}.stderr")
        env = dict(quillui_env(machine, desktop, user), **(env or {}))
        if inspect_port:
            env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{inspect_port}"
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen([image, *args], env=env, stdout=subprocess.DEVNULL, stderr=stderr)

    def log(self):
        try:
            with open(log_path(self.machine, self.user), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, timeout=60):
        """The first match of the regular expression in the program's log."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.search(pattern, self.log())
            if found:
                return found
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"no {pattern!r} in quillui's log (exit {self.process.poll()}):\n{self.log()[-3000:]}\n"
                             f"its standard error ends:\n{self.stderr()[-3000:]}")

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_connected(self, service, timeout=90):
        """Until the service has taken this start's pipe connection. A web engine starting
        on a loaded machine can take most of a minute."""
        try:
            service.wait_for_log(f"Quillmarrow UI client connected; pid={self.process.pid}", timeout=timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\nquillui's log ends:\n{self.log()[-2000:]}\n"
                                 f"its standard error ends:\n{self.stderr()[-2000:]}") from None

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


def start_inspected_quillui(test, env=None):
    """quillui started for the test's machine with its page inspectable, once the service took its pipe
    connection; `test.quillui` and `test.page`, both closed when the test ends."""
    port = free_port()
    test.quillui = Quillui(test.machine, test.desktop, test.image, inspect_port=port, env=env)
    test.addCleanup(test.quillui.stop)
    test.quillui.wait_connected(test.service)
    test.page = PageInspector(port)
    test.addCleanup(test.page.close)


def request_in_quillui_place(machine, service, quillui, build_dir, method, params="{}"):
    """The reply of one request through a pipe client of the test's own (the relay, installed and signed in
    quillui's place once quillui has ended); its message as JSON."""
    quillui.stop()
    folder = os.path.join(machine.root, INSTALL_FOLDER)
    relay = install_program(machine, e2e_program(build_dir, "e2e_ui_pipe_relay"), os.path.join("ui", "quillui.exe"))
    sign_programs(machine, os.path.join(folder, "service", "quillsvc.exe"), relay)
    with ui_client(machine, relay, service) as client:
        reply = client.request(method, params).envelope
    if not reply.success:
        raise AssertionError(f"{method}: {reply.message}")
    return json.loads(reply.message)


def hold_connection(machine, pid, endpoint):
    """Starts the program's connection on a thread of its own, which the driver holds until it is decided.
    Returns the thread and the dict that receives quillhost's answer."""
    result = {}

    def connect():
        client = Client(machine.socket_path)
        try:
            result.update(client.connection(pid, kind="connect", timeout_ms=60000, **endpoint))
        finally:
            client.close()

    held = threading.Thread(target=connect, daemon=True)
    held.start()
    return held, result
