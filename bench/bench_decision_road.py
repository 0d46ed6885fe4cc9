#!/usr/bin/env python3
"""The decision road's latency under the real quillhost, quilldrv and quillsvc,
with the Python UI pipe client: from the driver holding a connection to the
client reading the "firewall.pending_changed" event that adds its
application, and from the client's "firewall.resolve_request" (allow) to the
connection completing. p50 and p99 over 1,000 connections, each of an
application of its own, printed against the driver's verdict round trip
alone (a device client's verdict on a held connection, no service) measured
in the same run.

It needs the end-to-end programs (the UI pipe relay, the test signer, the
device client), which a build with the tests has:

    bench_decision_road.py <build dir> [connections]
"""

import json
import os
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from quillhost_client import (FWPM_LAYER_ALE_AUTH_CONNECT_V4, RUNNING, Client, EngineSession, Machine,
                              install_signed_product, service_scenario, start_relay)
from device_client import DeviceClient
from test_ask_callouts import ASK_CONNECT_V4, PROVIDER, ask_filter, loopback_permit
from ui_pipe_client import StreamClosed, UiPipeClient

DATA = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow")
IOCTL_GET_ASK_REQUESTS = 0x80006004
IOCTL_SET_VERDICT = 0x8000A008
VERDICT_ALLOW = 1
USER = "alice"
FIRST_PID = 5000
ENDPOINT = {"localAddress": "192.168.1.10", "remoteAddress": "198.51.100.7", "remotePort": 443}


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


class TimedConnection:
    """A connection on a thread of its own; `started` just before quillhost is asked, `done` once it answered."""

    def __init__(self, socket_path, pid, local_port):
        self.started = self.done = None
        self.result = {}

        def run():
            client = Client(socket_path)
            try:
                self.started = time.monotonic()
                self.result = client.connection(pid, "connect", timeout_ms=30000, localPort=local_port, **ENDPOINT)
                self.done = time.monotonic()
            finally:
                client.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def finish(self):
        self.thread.join(60)
        if self.thread.is_alive() or self.result.get("outcome") != "permitted":
            raise RuntimeError(f"the connection was not permitted: {self.result}")
        return self.done


def scenario(build_dir, connections, with_service):
    machine = service_scenario(build_dir) if with_service else {
        "services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys"}]}
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": FIRST_PID + i, "image": f"C:\\Apps\\road-{i}.exe", "user": USER,
                             "groups": ["S-1-5-32-545"]} for i in range(connections)]
    return machine


def verdict_round_trips(build_dir, connections):
    """Seconds from a device client's verdict to the held connection completing, without the service."""
    machine = Machine(build_dir, scenario(build_dir, connections, with_service=False))
    machine.start()
    try:
        machine.client.start("quilldrv")
        session = EngineSession(machine.socket_path, dynamic=True)
        session.add("Callout", {"key": ASK_CONNECT_V4, "name": "Quillmarrow ask", "description": "", "flags": 0,
                                "providerKey": PROVIDER, "layer": FWPM_LAYER_ALE_AUTH_CONNECT_V4, "id": 0})
        session.add("Filter", ask_filter(FWPM_LAYER_ALE_AUTH_CONNECT_V4, ASK_CONNECT_V4))
        session.add("Filter", loopback_permit(FWPM_LAYER_ALE_AUTH_CONNECT_V4))
        device = DeviceClient(build_dir, machine.socket_path)
        try:
            if device.open("a") != 0:
                raise RuntimeError("the device does not open")
            samples = []
            for i in range(connections):
                connection = TimedConnection(machine.socket_path, FIRST_PID + i, 40000 + i)
                request_id = wait_held(device)
                sent = time.monotonic()
                error = device.call(IOCTL_SET_VERDICT, 0, struct.pack("<QII", request_id, VERDICT_ALLOW, 0).hex())[0]
                if error != 0:
                    raise RuntimeError(f"the verdict failed with {error}")
                samples.append(connection.finish() - sent)
            return samples
        finally:
            device.close()
            session.close()
    finally:
        machine.stop()


def wait_held(device):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        error, _, output = device.call(IOCTL_GET_ASK_REQUESTS, 1 << 16)
        if error == 0 and struct.unpack_from("<I", output, 4)[0] > 0:
            return struct.unpack_from("<Q", output, 16)[0]
    raise RuntimeError("no connection was held")


def admitted_client(machine, relay):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        process = start_relay(machine, relay)
        client = UiPipeClient(process.stdout, process.stdin, timeout=30)
        try:
            if client.hello().envelope.success:
                return client, process
        except StreamClosed:
            pass
        process.kill()
        process.wait()
        time.sleep(0.1)
    raise RuntimeError("the service's UI pipe does not admit the client")


def announced_identity(client):
    """The identity the next "firewall.pending_changed" event adds, and when it was read."""
    while True:
        event = client.read_event(timeout=30).envelope
        if event.method == "firewall.pending_changed":
            added = json.loads(event.message)["added"]
            if added:
                return added[0]["appIdentityId"], time.monotonic()


def road_latencies(build_dir, connections):
    """Seconds from hold to the client's event, and from the client's resolve to the connection completing."""
    machine = Machine(build_dir, scenario(build_dir, connections, with_service=True))
    _, relay = install_signed_product(machine)
    for i in range(connections):
        target = os.path.join(machine.root, "C", "Apps", f"road-{i}.exe")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(b"MZ")
    folder = os.path.join(machine.root, DATA)
    os.makedirs(folder, mode=0o700)
    os.chmod(os.path.dirname(folder), 0o700)
    with open(os.path.join(folder, "quillsvc-config.yaml"), "w") as f:
        f.write("firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n")
    machine.start()
    process = None
    try:
        machine.client.start("quillsvc")
        machine.client.wait_for_state("quillsvc", RUNNING, timeout=60)
        client, process = admitted_client(machine, relay)
        announced, completed = [], []
        for i in range(connections):
            connection = TimedConnection(machine.socket_path, FIRST_PID + i, 40000 + i)
            identity, seen = announced_identity(client)
            announced.append(seen - connection_started(connection))
            resolving = time.monotonic()
            reply = client.request("firewall.resolve_request",
                                   json.dumps({"appIdentityId": identity, "action": "allow"})).envelope
            if not reply.success:
                raise RuntimeError(f"the resolve failed: {reply.message}")
            completed.append(connection.finish() - resolving)
        return announced, completed
    finally:
        if process:
            process.kill()
            process.wait()
        machine.stop()


def connection_started(connection):
    while connection.started is None:
        time.sleep(0.0005)
    return connection.started


def report(name, samples, baseline):
    p50, p99 = percentile(samples, 0.50), percentile(samples, 0.99)
    b50, b99 = percentile(baseline, 0.50), percentile(baseline, 0.99)
    print(f"{name}: p50 {p50 * 1e3:.2f} ms, p99 {p99 * 1e3:.2f} ms")
    print(f"ratio {name} / verdict round trip: p50 {p50 / b50:.1f}, p99 {p99 / b99:.1f}")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    connections = int(argv[2]) if len(argv) > 2 else 1000
    baseline = verdict_round_trips(build_dir, connections)
    announced, completed = road_latencies(build_dir, connections)
    b50, b99 = percentile(baseline, 0.50), percentile(baseline, 0.99)
    print(f"connections: {connections}")
    print(f"verdict round trip alone: p50 {b50 * 1e3:.2f} ms, p99 {b99 * 1e3:.2f} ms")
    report("hold to pending_changed read", announced, baseline)
    report("resolve to connection completed", completed, baseline)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
