"""Drives quillhost, the simulated machine, over its Unix socket.

Frames and ops: quillmarrow-platform/platform/host_protocol.md. Standard
library only.

    with Machine(build_dir, scenario) as machine:
        machine.client.start("quillsvc")
        machine.client.wait_for_state("quillsvc", RUNNING)
        machine.client.control("quillsvc", CONTROL_STOP)
    # quillhost has exited with 0 here, or UncleanExit was raised.

Also a small command line for the demo and for poking a running machine:

    quillhost_client.py <socket> start|stop|interrogate|query|record|eventlog <service>
    quillhost_client.py <socket> power <eventType> [<setting hex> <data hex>]
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
CONTROL_STOP, CONTROL_INTERROGATE, CONTROL_SHUTDOWN, CONTROL_POWEREVENT = 1, 4, 5, 13
PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_POWERSETTINGCHANGE = 4, 7, 0x8013
# GUID_CONSOLE_DISPLAY_STATE as its 16 bytes in memory.
CONSOLE_DISPLAY_STATE = "5695e66f4a70a0478f24c28d936fda47"

_MAX_FRAME = 1 << 20


class HostError(Exception):
    """A request quillhost answered with a non-zero Win32 error."""

    def __init__(self, op, error):
        super().__init__(f"{op} failed with Win32 error {error}")
        self.error = error


class Client:
    """One connection to quillhost; requests are answered in order."""

    def __init__(self, path, timeout=10.0):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._timeout = timeout
        self._socket.settimeout(timeout)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise
        self._next_id = 1
        self._buffer = b""

    def close(self):
        self._socket.close()

    def request(self, op, check=True, **fields):
        message = dict(fields, op=op, id=self._next_id)
        self._next_id += 1
        payload = json.dumps(message).encode("utf-8")
        self._socket.sendall(struct.pack("<I", len(payload)) + payload)
        reply = self._read_frame()
        if reply.get("id") != message["id"]:
            raise RuntimeError(f"reply out of order: {reply}")
        if check and reply.get("error") != 0:
            raise HostError(op, reply.get("error"))
        return reply

    def _read_exact(self, count):
        while len(self._buffer) < count:
            chunk = self._socket.recv(65536)
            if not chunk:
                raise ConnectionError("quillhost closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def _read_frame(self):
        (length,) = struct.unpack("<I", self._read_exact(4))
        if length == 0 or length > _MAX_FRAME:
            raise RuntimeError(f"bad frame length {length}")
        return json.loads(self._read_exact(length).decode("utf-8"))

    # The service manager's client side.
    def start(self, name):
        """Answered once the service's process has connected its dispatcher, which the service manager waits up
        to 30 s for: on a busy machine the reply takes longer than the other requests' time-out."""
        self._socket.settimeout(30 + 10)
        try:
            return self.request("start", name=name)
        finally:
            self._socket.settimeout(self._timeout)

    def control(self, name, control, check=True):
        """The Win32 result and the status after the control."""
        reply = self.request("control", check=check, name=name, control=control)
        return reply["error"], reply.get("status")

    def query(self, name):
        return self.request("query", name=name)

    # Test control.
    def deliver(self, name, control, event_type=0, data=""):
        """Calls the handler directly; its return value."""
        return self.request("deliver", name=name, control=control, eventType=event_type,
                            data=data)["result"]

    def power_event(self, event_type, setting=None, data=""):
        fields = {"eventType": event_type}
        if setting is not None:
            fields.update(setting=setting, data=data)
        return self.request("powerEvent", **fields)["delivered"]

    def system_shutdown(self):
        return self.request("systemShutdown")["delivered"]

    def record(self, name):
        return self.request("serviceRecord", name=name)

    def event_log(self):
        """Every record of the machine's event log, fetched page by page."""
        records = []
        start = 0
        while True:
            page = self.request("eventLog", start=start)
            records.extend(page["records"])
            if not page["more"]:
                return records
            start = page["next"]

    def bfe_state(self):
        """FwpmBfeStateGet0 of the machine's engine (3: running)."""
        return self.request("bfeState")["state"]

    def connection(self, process_id, kind="connect", timeout_ms=10000, check=True, **endpoint):
        """A scenario process connects out ("connect"), accepts with its first
        packet ("accept") or listens ("listen"); endpoint fields as
        host_protocol.md's "Traffic" lists them. The reply once the
        authorization is decided (outcome "permitted" or "blocked") or
        timeout_ms passed ("waiting")."""
        self._socket.settimeout(timeout_ms / 1000 + 10)
        try:
            return self.request("connection", check=check, processId=process_id, kind=kind,
                                timeoutMs=timeout_ms, **endpoint)
        finally:
            self._socket.settimeout(self._timeout)

    def close_connection(self, connection_id, check=True):
        """The connection's flow ends; the Win32 result."""
        return self.request("closeConnection", check=check, connectionId=connection_id)["error"]

    def packet(self, connection_id, direction, byte_count, count=1, check=True):
        """`count` packets of `byte_count` payload bytes each on a permitted
        connection, "inbound" or "outbound". The reply: `error` and `sent`,
        how many went through before the first that failed."""
        return self.request("packet", check=check, connectionId=connection_id, direction=direction,
                            bytes=byte_count, count=count)

    def injected_receives(self, connection_id):
        """A test machine's count of the packets the drivers injected as
        received for the connection (a held accept's reinjected first
        packet), once the kernel's queued work has run."""
        return self.request("injectedReceives", connectionId=connection_id)["injectedReceives"]

    def start_process(self, process_id, image, user, check=True, **token):
        """A test machine starts a process of its table; `token` may name
        groups, restricted (lists of SIDs) and package (a SID). The Win32
        result (183 for a pid in use, 87 for a bad field)."""
        return self.request("startProcess", check=check, processId=process_id, image=image, user=user,
                            **token)["error"]

    def end_process(self, process_id, check=True):
        """A test machine ends a process of its table; the Win32 result
        (1168 for a pid it does not hold)."""
        return self.request("endProcess", check=check, processId=process_id)["error"]

    def raise_notification(self, bits, check=True):
        """Raises event bits in the loaded driver quilldrv; the Win32 result
        (1062 when the driver is not loaded)."""
        return self.request("raiseNotification", check=check, bits=bits)["error"]

    def advance_clock(self, seconds):
        """Moves the machine's manual clock (scenario "manualClock": true)
        forward; answers once the kernel's waits that fell due have run. The
        timed waits of the machine's processes that fell due end soon after:
        the answer does not wait for them."""
        return self.request("advanceClock", seconds=seconds)

    def set_adapters(self, adapters, check=True):
        """Replaces the machine's adapter table (records as in host_protocol.md,
        "Adapters"); the processes that watch it get an address and an
        interface change. The Win32 result."""
        return self.request("setAdapters", check=check, adapters=adapters)["error"]

    def set_routes(self, routes, neighbors, check=True):
        """Replaces the machine's route and neighbour tables (rows as in
        host_protocol.md, "Routes and neighbours"). The Win32 result."""
        return self.request("setRoutes", check=check, routes=routes, neighbors=neighbors)["error"]

    def local_network_received(self):
        """What each device of the scenario's localNetwork received (bytes as
        hex, in order) and every NetAPI call with its credential
        (host_protocol.md, "Sockets"); a test machine only."""
        return self.request("localNetworkReceived")

    def driver_state(self):
        """What the loaded driver quilldrv holds: its power-transition state
        and settings in force."""
        return self.request("driverState")

    def wait_for(self, predicate, timeout=5.0, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"timed out waiting for {what}")
            time.sleep(0.02)

    def wait_for_state(self, name, state, timeout=5.0):
        return self.wait_for(lambda: self.record(name)["status"]["currentState"] == state
                             and self.record(name), timeout, f"{name} in state {state}")


# The filtering engine's numbers (platform/wfp_constants.h).
FWPM_SESSION_FLAG_DYNAMIC = 0x1
FWPM_PROVIDER_FLAG_PERSISTENT = 0x1
FWPM_SUBLAYER_FLAG_PERSISTENT = 0x1
FWPM_FILTER_FLAG_PERSISTENT = 0x1
FWP_ACTION_BLOCK, FWP_ACTION_PERMIT = 0x1001, 0x1002
FWP_UINT8, FWP_BYTE_BLOB_TYPE = 1, 12
FWPM_LAYER_ALE_AUTH_CONNECT_V4 = "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}"
FWPM_CONDITION_ALE_APP_ID = "{D78E1E87-8644-4EA5-9437-D809ECEFC971}"
NULL_KEY = "{00000000-0000-0000-0000-000000000000}"
FWP_E_FILTER_NOT_FOUND = 0x80320003


class EngineError(Exception):
    """A filtering-engine call that answered a failing HRESULT."""

    def __init__(self, op, result):
        super().__init__(f"{op} failed with HRESULT {result:#010x}")
        self.result = result


class EngineSession:
    """One session on the machine's filtering engine: a connection of its
    own, closed with the session (host_protocol.md, "Filtering engine
    sessions"). Objects are the JSON records of platform/wfp_wire.h."""

    def __init__(self, path, dynamic=False, name="test"):
        self._client = Client(path)
        reply = self._client.request("openEngine", session={
            "name": name, "description": "",
            "flags": FWPM_SESSION_FLAG_DYNAMIC if dynamic else 0,
            "txnWaitTimeoutMs": 0xFFFFFFFF})
        if reply["result"] != 0:
            self._client.close()
            raise EngineError("openEngine", reply["result"])

    def call(self, op, check=True, **fields):
        reply = self._client.request(op, **fields)
        if check and reply["result"] != 0:
            raise EngineError(op, reply["result"])
        return reply

    def add(self, kind, record):
        """kind: Provider, Sublayer, Callout or Filter; the new id for the last two."""
        reply = self.call("add" + kind, object=record)
        return reply.get("filterId", reply.get("calloutId"))

    def get_filter(self, filter_id):
        """The filter record, or None when the engine has no such filter."""
        reply = self.call("getFilterById", check=False, filterId=filter_id)
        if reply["result"] == FWP_E_FILTER_NOT_FOUND:
            return None
        if reply["result"] != 0:
            raise EngineError("getFilterById", reply["result"])
        return reply["object"]

    def filters(self, batch=100):
        handle = self.call("createFilterEnum")["handle"]
        found = []
        while True:
            items = self.call("enumFilters", handle=handle, count=batch)["items"]
            if not items:
                break
            found += items
        self.call("destroyFilterEnum", handle=handle)
        return found

    def close(self):
        """Closes the session (a dynamic session's objects go with it)."""
        self.call("closeEngine")
        self._client.close()

    def drop(self):
        """Loses the connection without closing the session."""
        self._client.close()


def provider_record(key, persistent=True):
    return {"key": key, "name": "Quillmarrow", "description": "",
            "flags": FWPM_PROVIDER_FLAG_PERSISTENT if persistent else 0, "serviceName": ""}


def sublayer_record(key, provider, weight=0xFF00, persistent=True):
    return {"key": key, "name": "Quillmarrow sublayer", "description": "",
            "flags": FWPM_SUBLAYER_FLAG_PERSISTENT if persistent else 0,
            "providerKey": provider, "weight": weight}


def filter_record(name, provider, sublayer, app_id_hex="", action=FWP_ACTION_BLOCK,
                  persistent=False, layer=FWPM_LAYER_ALE_AUTH_CONNECT_V4):
    """A filter with a zero key (the engine picks one), weight 8 and, when
    given, an ALE_APP_ID condition."""
    conditions = []
    if app_id_hex:
        conditions.append({"field": FWPM_CONDITION_ALE_APP_ID, "match": 0,
                           "value": {"type": FWP_BYTE_BLOB_TYPE, "number": 0, "bytes": app_id_hex}})
    return {"key": NULL_KEY, "name": name, "description": "",
            "flags": FWPM_FILTER_FLAG_PERSISTENT if persistent else 0,
            "providerKey": provider, "layer": layer, "sublayer": sublayer,
            "weight": {"type": FWP_UINT8, "number": 8, "bytes": ""}, "conditions": conditions,
            "action": action, "calloutKey": NULL_KEY, "rawContext": 0, "id": 0,
            "effectiveWeight": 0}


def quillsvc_path(build_dir):
    return os.path.join(build_dir, "quillmarrow-svc", "quillsvc")


INSTALL_FOLDER = os.path.join("C", "Program Files", "Quillmarrow")
UI_PIPE_NAME = "Tallowmere.Quillmarrow.Service"


def e2e_program(build_dir, name):
    return os.path.join(build_dir, "tests", "e2e", name)


def install_program(machine, program, relative, folder=INSTALL_FOLDER):
    """Copies a host program into the machine's drive; returns its host path."""
    target = os.path.join(machine.root, folder, relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(program, target)
    return target


def sign_programs(machine, *files):
    """Signs the files with a fresh test publisher, whose root the machine then trusts."""
    subprocess.run([e2e_program(machine.build_dir, "e2e_test_signer"), os.path.join(machine.root, "signers"),
                    machine.root, *files], check=True)


def install_signed_product(machine, extra=()):
    """Installs quillsvc as service\\quillsvc.exe and the pipe relay in the desktop program's place,
    ui\\quillui.exe, in the machine's C:\\Program Files\\Quillmarrow, with the `extra` (host program,
    relative path) pairs beside them, all signed by the test publisher, and points the scenario's quillsvc at
    the installed image (before the machine starts). Returns the host paths of the service and the relay."""
    service = install_program(machine, quillsvc_path(machine.build_dir), os.path.join("service", "quillsvc.exe"))
    relay = install_program(machine, e2e_program(machine.build_dir, "e2e_ui_pipe_relay"),
                            os.path.join("ui", "quillui.exe"))
    others = [install_program(machine, program, relative) for program, relative in extra]
    sign_programs(machine, service, relay, *others)
    next(s for s in machine.scenario["services"] if s["name"] == "quillsvc")["image"] = service
    return service, relay


def start_relay(machine, relay):
    """A relay process joined to the service's UI pipe: write frames to its stdin, read them from its stdout."""
    return subprocess.Popen([relay, UI_PIPE_NAME], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=dict(os.environ, QUILL_ROOT=machine.root))


def service_scenario(build_dir, test_machine=False, **driver_fields):
    """quillsvc and the driver quilldrv (with `driver_fields` on its entry) as
    demand-start services of a machine whose C: holds ProgramData; a test
    machine (`test_machine`) answers the test ops and takes the driver's
    identity-contract override."""
    driver = dict({"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys", "start": "demand"},
                  **driver_fields)
    scenario = {
        "services": [{"name": "quillsvc", "kind": "own-process", "image": quillsvc_path(build_dir),
                      "start": "demand"}, driver],
        "volumes": [{"letter": "C", "folders": ["ProgramData"]}],
        "environment": {"ProgramData": "C:\\ProgramData"},
    }
    if test_machine:
        scenario["testMachine"] = True
    return scenario


class UncleanExit(AssertionError):
    """quillhost did not end with exit code 0: it crashed, a sanitizer
    reported, or it had to be killed."""


class Machine:
    """A quillhost child process with a temporary machine folder. Every stop
    checks quillhost's exit code: `stop()` and the end of a `with` block
    raise UncleanExit unless it is 0."""

    def __init__(self, build_dir, scenario, root=None):
        self.build_dir = build_dir
        self.scenario = scenario
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="quillhost-")
        os.chmod(self.root, 0o700)
        self.socket_path = os.path.join(self.root, "host.sock")
        self.process = None
        self.client = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def quillhost(self):
        return os.path.join(self.build_dir, "quillmarrow-platform", "quillhost", "quillhost")

    def start(self):
        scenario_path = os.path.join(self.root, "scenario.json")
        with open(scenario_path, "w", encoding="utf-8") as f:
            json.dump(self.scenario, f, indent=2)
        env = dict(os.environ, QUILL_HOST_SOCKET=self.socket_path, QUILL_ROOT=self.root)
        env.pop("QUILL_EVENT_LOG", None)
        # The daemon and its service processes write here; a pipe nobody
        # reads could fill up and stall them.
        self.output_path = os.path.join(self.root, "quillhost.log")
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen([self.quillhost(), scenario_path], env=env,
                                            stdout=output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("quillhost ended: " + self.output())
            try:
                self.client = Client(self.socket_path)
                self.client.request("ping")
                return
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    self.process.kill()
                    self.process.wait()
                    raise
                time.sleep(0.02)

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        """SIGTERM: quillhost shuts the services down and exits. Returns its
        exit code, which is 0 (None when it never started): any other code,
        also that of a quillhost that ended before or was killed 15 s after
        SIGTERM (-9), raises UncleanExit with the end of its output."""
        if self.client:
            self.client.close()
            self.client = None
        code = self._end_process() if self.process else None
        output = self.output() if code not in (0, None) else ""
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)
        if code not in (0, None):
            raise UncleanExit(f"quillhost ended with exit code {code}; its output ends:\n{output[-6000:]}")
        return code

    def _end_process(self):
        if self.process.poll() is not None:
            return self.process.returncode
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def _main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    client = Client(argv[1])
    command, rest = argv[2], argv[3:]
    if command == "start":
        client.start(rest[0])
        result = "started"
    elif command == "stop":
        result = client.control(rest[0], CONTROL_STOP, check=False)
    elif command == "interrogate":
        result = client.control(rest[0], CONTROL_INTERROGATE, check=False)
    elif command == "query":
        result = client.query(rest[0])
    elif command == "record":
        result = client.record(rest[0])
    elif command == "eventlog":
        result = client.event_log()
    elif command == "power":
        setting = rest[1] if len(rest) > 1 else None
        result = client.power_event(int(rest[0], 0), setting, rest[2] if len(rest) > 2 else "")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(json.dumps(result, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
