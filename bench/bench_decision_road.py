#!/usr/bin/env python3
"""The decision road's speed under the real quillhost, quilldrv and quillsvc,
with the Python UI pipe client, each figure printed against the driver's
verdict round trip alone (a device client's verdict on a held connection, no
service) measured in the same run, just before the figure's own machine:

- asked: from the driver holding a connection to the client reading the
  "firewall.pending_changed" event that adds its application, and from the
  client's "firewall.resolve_request" (allow) to the connection completing;
  each connection of an application of its own, at each count of known
  applications (seeded into the database before the first connection);
- closed client: no client connected and the closed-client rule on, from the
  connect to its completion (allowed once, recorded as pending);
- signed: every program signed and the signed-program rule on, from the
  connect to its completion, one at a time, then a burst of new programs
  from 16 threads (connections decided per second);
- batch: connections held at once (200 by default: the driver holds at most
  512 and quillhost serves at most 256 connections of its socket), then resolved (allow) through "firewall.resolve_requests" in batches
  of 50, until the last completes; at no and at the largest count of known
  applications.

It needs quillhost, quillsvc and the end-to-end programs (the UI pipe relay,
the test signer, the device client); the test build and the bench build
(Release) both have them:

    bench_decision_road.py <build dir> [--connections N] [--known 1000,10000]
                           [--burst N] [--batch N]
"""

import argparse
import json
import os
import sqlite3
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from quillhost_client import (FWPM_LAYER_ALE_AUTH_CONNECT_V4, RUNNING, Client, EngineSession, Machine, e2e_program,
                              install_program, quillsvc_path, service_scenario, sign_programs, start_relay)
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
ASKED = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
CLOSED_CLIENT = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: true\n"
SIGNED = "firewallAutoAllowSigned: allSigned\nfirewallAutoAllowWhenClientClosed: false\n"
BURST_THREADS = 16
BATCH_SIZE = 50


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def load_average():
    return "load average {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


class TimedConnection:
    """A connection on a thread of its own; `started` just before quillhost is asked, `done` once it answered."""

    def __init__(self, socket_path, pid, local_port):
        self.started = self.done = None
        self.result = {}
        self.ready = threading.Event()

        def run():
            client = Client(socket_path)
            try:
                self.started = time.monotonic()
                self.ready.set()
                self.result = client.connection(pid, "connect", timeout_ms=55000, localPort=local_port, **ENDPOINT)
                self.done = time.monotonic()
            finally:
                self.ready.set()
                client.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def start_time(self):
        self.ready.wait()
        return self.started

    def finish(self, timeout=60):
        self.thread.join(timeout)
        if self.thread.is_alive() or self.result.get("outcome") != "permitted":
            raise RuntimeError(f"the connection was not permitted: {self.result}")
        return self.done


def connect_timed(socket_path, pid, local_port):
    """Seconds from asking quillhost to the connection's answer, on this thread."""
    client = Client(socket_path)
    try:
        started = time.monotonic()
        result = client.connection(pid, "connect", timeout_ms=55000, localPort=local_port, **ENDPOINT)
        if result.get("outcome") != "permitted":
            raise RuntimeError(f"the connection was not permitted: {result}")
        return time.monotonic() - started
    finally:
        client.close()


def processes(count):
    return [{"processId": FIRST_PID + i, "image": f"C:\\Apps\\road-{i}.exe", "user": USER,
             "groups": ["S-1-5-32-545"]} for i in range(count)]


# --- the driver alone ---

def verdict_round_trips(build_dir, connections):
    """Seconds from a device client's verdict to the held connection completing, without the service."""
    machine = Machine(build_dir, {"services": [{"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys"}],
                                  "users": [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}],
                                  "processes": processes(connections)})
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


# --- the service's machine ---

class Road:
    """A machine with the signed product, `programs` programs at C:\\Apps (signed when `signed`), quillsvc
    running with `config` and `known` more applications in its database."""

    def __init__(self, build_dir, programs, config, known=0, signed=False):
        scenario = service_scenario(build_dir)
        scenario["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
        scenario["processes"] = processes(programs)
        self.machine = Machine(build_dir, scenario)
        self.relay = None
        self.clients = []
        try:
            self.install(build_dir, programs, config, signed)
            self.machine.start()
            self.machine.client.start("quillsvc")
            self.machine.client.wait_for_state("quillsvc", RUNNING, timeout=60)
            if known:
                self.seed_known_applications(known)
        except BaseException:
            self.machine.stop()
            raise

    def install(self, build_dir, programs, config, signed):
        root = self.machine.root
        service = install_program(self.machine, quillsvc_path(build_dir), os.path.join("service", "quillsvc.exe"))
        self.relay = install_program(self.machine, e2e_program(build_dir, "e2e_ui_pipe_relay"),
                                     os.path.join("ui", "quillui.exe"))
        images = []
        for i in range(programs):
            target = os.path.join(root, "C", "Apps", f"road-{i}.exe")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(b"MZ")
            images.append(target)
        sign_programs(self.machine, service, self.relay, *(images if signed else []))
        next(s for s in self.machine.scenario["services"] if s["name"] == "quillsvc")["image"] = service
        folder = os.path.join(root, DATA)
        os.makedirs(folder, mode=0o700)
        os.chmod(os.path.dirname(folder), 0o700)
        with open(os.path.join(folder, "quillsvc-config.yaml"), "w") as f:
            f.write(config)

    def seed_known_applications(self, count):
        """`count` applications of identities of their own, as a machine that ran many programs has them."""
        with sqlite3.connect(os.path.join(self.machine.root, DATA, "quill-stats.db"), timeout=30) as db:
            now = int(time.time())
            db.executemany("INSERT INTO appIdentities(identityKind, identityKey, memberCount, createdTime, updatedTime) "
                           "VALUES('path', ?, 1, ?, ?)",
                           ((f"sid:|path:c:\\known\\app-{i}.exe", now - count + i, now - count + i)
                            for i in range(count)))
            db.execute("INSERT INTO apps(appIdentityId, sid, path, sidType, createdTime, updatedTime) "
                       "SELECT id, '', 'C:\\Known\\app-' || substr(identityKey, 24), 'none', createdTime, updatedTime "
                       "FROM appIdentities WHERE identityKey LIKE 'sid:|path:c:\\known\\%'")

    def client(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            process = start_relay(self.machine, self.relay)
            client = UiPipeClient(process.stdout, process.stdin, timeout=60)
            try:
                if client.hello().envelope.success:
                    self.clients.append(process)
                    return client
            except StreamClosed:
                pass
            process.kill()
            process.wait()
            time.sleep(0.1)
        raise RuntimeError("the service's UI pipe does not admit the client")

    def stop(self):
        for process in self.clients:
            process.kill()
            process.wait()
        self.machine.stop()


def announced_identity(client):
    """The identity the next "firewall.pending_changed" event adds, and when it was read."""
    while True:
        event = client.read_event(timeout=30).envelope
        if event.method == "firewall.pending_changed":
            added = json.loads(event.message)["added"]
            if added:
                return added[0]["appIdentityId"], time.monotonic()


def request_ok(client, method, params):
    reply = client.request(method, json.dumps(params)).envelope
    if not reply.success:
        raise RuntimeError(f"{method} failed: {reply.message}")
    return json.loads(reply.message)


# --- the measurements ---

def asked_latencies(build_dir, connections, known):
    """Seconds from hold to the client's event, and from the client's resolve to the connection completing."""
    road = Road(build_dir, connections, ASKED, known)
    try:
        client = road.client()
        announced, completed = [], []
        for i in range(connections):
            connection = TimedConnection(road.machine.socket_path, FIRST_PID + i, 40000 + i)
            identity, seen = announced_identity(client)
            announced.append(seen - connection.start_time())
            resolving = time.monotonic()
            request_ok(client, "firewall.resolve_request", {"appIdentityId": identity, "action": "allow"})
            completed.append(connection.finish() - resolving)
        return announced, completed
    finally:
        road.stop()


def unasked_latencies(build_dir, connections, config, signed):
    """Seconds from each new program's connect to its completion, one at a time."""
    road = Road(build_dir, connections, config, signed=signed)
    try:
        return [connect_timed(road.machine.socket_path, FIRST_PID + i, 40000 + i) for i in range(connections)]
    finally:
        road.stop()


def signed_burst_rate(build_dir, programs):
    """New programs' connections decided per second, from 16 threads at once."""
    road = Road(build_dir, programs, SIGNED, signed=True)
    try:
        failures = []
        start = threading.Barrier(BURST_THREADS + 1)

        def run(first):
            start.wait()
            try:
                for i in range(first, programs, BURST_THREADS):
                    connect_timed(road.machine.socket_path, FIRST_PID + i, 40000 + i)
            except Exception as error:  # reported after the burst
                failures.append(error)

        threads = [threading.Thread(target=run, args=(t,)) for t in range(BURST_THREADS)]
        for thread in threads:
            thread.start()
        start.wait()
        began = time.monotonic()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - began
        if failures:
            raise failures[0]
        return programs / elapsed
    finally:
        road.stop()


def batch_resolve_seconds(build_dir, connections, known):
    """Seconds from the first "firewall.resolve_requests" to the last held connection completing."""
    road = Road(build_dir, connections, ASKED, known)
    try:
        client = road.client()
        held = [TimedConnection(road.machine.socket_path, FIRST_PID + i, 40000 + i) for i in range(connections)]
        deadline = time.monotonic() + 50
        identities = []
        while time.monotonic() < deadline:
            entries = request_ok(client, "firewall.list_pending_requests", {})["requests"]
            identities = [e["appIdentityId"] for e in entries if e["pendingCount"] > 0]
            if len(identities) == connections:
                break
            time.sleep(0.2)
        if len(identities) != connections:
            raise RuntimeError(f"only {len(identities)} of {connections} connections are held")
        began = time.monotonic()
        for first in range(0, connections, BATCH_SIZE):
            request_ok(client, "firewall.resolve_requests",
                       {"appIdentityIds": identities[first:first + BATCH_SIZE], "action": "allow"})
        last = max(connection.finish() for connection in held)
        return last - began
    finally:
        road.stop()


# --- the report ---

def baseline(build_dir, connections):
    samples = verdict_round_trips(build_dir, connections)
    b50, b99 = percentile(samples, 0.50), percentile(samples, 0.99)
    print(f"  verdict round trip alone: p50 {b50 * 1e3:.2f} ms, p99 {b99 * 1e3:.2f} ms ({load_average()})")
    return b50, b99


def report(name, samples, base, goal50, goal99):
    b50, b99 = base
    p50, p99 = percentile(samples, 0.50), percentile(samples, 0.99)
    tenth = max(1, len(samples) // 10)
    first, last = percentile(samples[:tenth], 0.50), percentile(samples[-tenth:], 0.50)
    print(f"  {name}: p50 {p50 * 1e3:.2f} ms, p99 {p99 * 1e3:.2f} ms "
          f"(p50 of the first {tenth} {first * 1e3:.2f} ms, of the last {tenth} {last * 1e3:.2f} ms)")
    verdict = "met" if p50 / b50 <= goal50 and (goal99 is None or p99 / b99 <= goal99) else "missed"
    goal = f"goal p50 <= {goal50}x" + (f", p99 <= {goal99}x" if goal99 else "")
    print(f"  ratio to the verdict round trip: p50 {p50 / b50:.1f}, p99 {p99 / b99:.1f} ({goal}: {verdict})")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--known", default="1000,10000", help="counts of known applications, comma-separated")
    parser.add_argument("--burst", type=int, default=800, help="new programs in the signed burst")
    parser.add_argument("--batch", type=int, default=200, help="held connections resolved in batches of 50")
    parser.add_argument("--only", default="asked,closed,signed,burst,batch")
    args = parser.parse_args(argv[1:])
    build_dir = os.path.abspath(args.build_dir)
    counts = [int(k) for k in args.known.split(",") if k]
    only = set(args.only.split(","))
    n = args.connections
    print(f"build: {build_dir}; connections: {n}; {load_average()}")
    if "asked" in only:
        for known in counts:
            print(f"asked, {known} known applications:")
            base = baseline(build_dir, n)
            announced, completed = asked_latencies(build_dir, n, known)
            report("hold to pending_changed read", announced, base, 5, 10)
            report("resolve to connection completed", completed, base, 5, 10)
    if "closed" in only:
        print("closed-client rule, no client:")
        base = baseline(build_dir, n)
        report("connect to completed", unasked_latencies(build_dir, n, CLOSED_CLIENT, False), base, 5, None)
    if "signed" in only:
        print("signed-program rule:")
        base = baseline(build_dir, n)
        report("connect to completed", unasked_latencies(build_dir, n, SIGNED, True), base, 5, None)
    if "burst" in only:
        rate = signed_burst_rate(build_dir, args.burst)
        print(f"signed-program rule, burst of {args.burst} new programs from {BURST_THREADS} threads: "
              f"{rate:.0f} decided per second (goal >= 400: {'met' if rate >= 400 else 'missed'}; {load_average()})")
    if "batch" in only:
        for known in sorted({0, max(counts, default=0)}):
            seconds = batch_resolve_seconds(build_dir, args.batch, known)
            print(f"batch: {args.batch} held approvals resolved in batches of {BATCH_SIZE}, {known} known "
                  f"applications: {seconds:.2f} s (goal < 3 s: {'met' if seconds < 3 else 'missed'}; "
                  f"{load_average()})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
