"""The desktop program's command round trip, page -> QWebChannel -> service
-> page, against the service client's own round trip (the same request,
firewall.get_emergency_stop, made by the client library directly) in the
same run; and the time from quillui's start to its page's first contentful
paint, against the time from the client library's start to its first
connected state; and "say_hello" through the client library against the
bare round trip of 64 bytes over a pipe to an echo process, both from one
process installed in the desktop program's place (say_hello_timer), in
alternating rounds. All run against the real quillsvc under quillhost, with
quillui under Xvfb showing the built frontend. The page's calls are made by
a script run in the page through the web engine's debugging port: it speaks
the channel protocol on the page's own transport, beside the frontend, and
times the calls' settlements.

Usage: bench_desktop_program.py <build dir> [--smoke]

A build with the tests or the benchmarks has the programs it runs. --smoke
makes a few calls of each kind, to show that the benchmark still runs.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from desktop_fixture import Desktop, Quillui, free_port, user_folders
from page_inspector import PageInspector
from quillhost_client import Machine, e2e_program, install_program, install_signed_product, service_scenario, \
    sign_programs
from service_fixture import Service, prepare_data_folder

ROUND_TRIPS = 200
SAY_HELLO_CALLS, SAY_HELLO_ROUNDS = 500, 10
SMOKE_CALLS = 3
ECHO_PIPE = "\\\\.\\pipe\\bench-desktop-bare-round-trip"

# Asks the channel for the bridge's method index, then makes the calls one
# after another; the frontend's own messages pass through untouched.
PAGE_ROUND_TRIPS = """(async (count) => {
  const transport = qt.webChannelTransport;
  const frontend = transport.onmessage;
  const waiting = new Map();
  transport.onmessage = (message) => {
    const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
    const key = data.type === 10 && data.id >= 1e9 ? data.id
      : data.type === 1 && String(data.args?.[0]).startsWith("bench-") ? data.args[0] : null;
    if (key === null) return frontend(message);
    const resolve = waiting.get(key);
    waiting.delete(key);
    resolve?.(data);
  };
  const answer = (key, message) => new Promise((resolve) => {
    waiting.set(key, resolve);
    if (message) transport.send(JSON.stringify(message));
  });
  try {
    const init = await answer(1e9, { type: 3, id: 1e9 });
    transport.send(JSON.stringify({ type: 4 }));
    const invoke = init.data.bridge.methods.find(([name]) => name === "invoke")[1];
    const started = performance.now();
    for (let i = 0; i < count; i++) {
      const settled = answer(`bench-${i}`);
      transport.send(JSON.stringify({ type: 6, id: 1e9 + 1 + i, object: "bridge", method: invoke,
                                      args: [`bench-${i}`, "get_emergency_stop", "{}"] }));
      const reply = await settled;
      if (reply.args[1] !== true) throw new Error(reply.args[2]);
    }
    return ((performance.now() - started) * 1000) / count;
  } finally {
    transport.onmessage = frontend;
  }
})(%d)"""
FIRST_PAINT = ("new Promise((resolve) => { const find = () => { const p = performance.getEntriesByName("
               "'first-contentful-paint')[0]; p ? resolve(performance.timeOrigin + p.startTime) : "
               "setTimeout(find, 20); }; find(); })")


def machine_env(machine):
    return dict(os.environ, QUILL_ROOT=machine.root, QUILL_HOST_SOCKET=machine.socket_path)


def take_place(staged, place):
    """Puts a staged program and its signature in the desktop program's place."""
    for suffix in ("", ".p7s"):
        shutil.copy2(staged + suffix, place + suffix)


def client_round_trip(machine, image, count):
    """The client library's own round trip in microseconds, and its start-to-connected time in ms."""
    started = time.monotonic()
    client = subprocess.Popen([image], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=machine_env(machine))
    try:
        for line in client.stdout:
            if line.startswith('event service://connection-state {"connected":true'):
                break
        connected_ms = (time.monotonic() - started) * 1000
        client.stdin.write(f"time {count} firewall.get_emergency_stop\n")
        client.stdin.flush()
        for line in client.stdout:
            if line.startswith("timed "):
                return float(line.split()[1]), connected_ms
        raise RuntimeError("the client library printed no timing")
    finally:
        client.kill()
        client.wait()


def say_hello_round_trips(machine, timer, calls, rounds):
    """Medians over the rounds of the bare pipe round trip and of "say_hello", in microseconds."""
    echo = subprocess.Popen([os.path.join(machine.build_dir, "bench", "pipe_echo_peer"), ECHO_PIPE],
                            stdout=subprocess.PIPE, text=True, env=machine_env(machine))
    try:
        if echo.stdout.readline().strip() != "ready":
            raise RuntimeError("the pipe echo peer did not start")
        done = subprocess.run([timer, ECHO_PIPE, str(calls), str(rounds)], capture_output=True, text=True,
                              env=machine_env(machine), timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"say_hello_timer ended with {done.returncode}: {done.stderr}")
        measured = [line.split()[1:] for line in done.stdout.splitlines() if line.startswith("round ")]
        if len(measured) != rounds:
            raise RuntimeError(f"say_hello_timer printed {len(measured)} of {rounds} rounds: {done.stdout}")
        return (statistics.median(float(bare) for bare, _ in measured),
                statistics.median(float(hello) for _, hello in measured))
    finally:
        echo.kill()
        echo.wait()


def main(argv):
    if len(argv) < 2 or argv[2:] not in ([], ["--smoke"]):
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    smoke = argv[2:] == ["--smoke"]
    round_trips = SMOKE_CALLS if smoke else ROUND_TRIPS
    machine = Machine(build_dir, service_scenario(build_dir, test_machine=True))
    desktop = None
    try:
        service, _ = install_signed_product(machine)
        staged = install_program(machine, os.path.join(build_dir, "quillmarrow-ui", "app", "quillui"),
                                 os.path.join("staged", "quillui.exe"))
        timer = install_program(machine, os.path.join(build_dir, "bench", "say_hello_timer"),
                                os.path.join("staged", "say_hello_timer.exe"))
        # The desktop program's place, where the service admits its client: the client library's driver first.
        place = install_program(machine, e2e_program(build_dir, "e2e_ui_service_client"),
                                os.path.join("ui", "quillui.exe"))
        sign_programs(machine, service, place, staged, timer)  # one publisher for all four
        user_folders(machine)
        prepare_data_folder(machine, "")
        machine.start()
        Service(machine).start()

        client_us, client_connected_ms = client_round_trip(machine, place, round_trips)
        take_place(timer, place)
        calls, rounds = (SMOKE_CALLS, 1) if smoke else (SAY_HELLO_CALLS, SAY_HELLO_ROUNDS)
        bare_us, hello_us = say_hello_round_trips(machine, place, calls, rounds)
        take_place(staged, place)
        desktop = Desktop()
        port = free_port()
        program = Quillui(machine, desktop, place, inspect_port=port)
        page = PageInspector(port)
        first_frame_ms = page.evaluate(FIRST_PAINT) - program.started * 1000
        page.wait_text("Emergency stop")
        page_us = page.evaluate(PAGE_ROUND_TRIPS % round_trips)
        page.close()
        program.stop()
        print(f"command round trip through the page: {page_us:.0f} us, the client's own: {client_us:.0f} us "
              f"(ratio {page_us / client_us:.2f})")
        print(f"start to first contentful paint: {first_frame_ms:.0f} ms, the client's start to connected: "
              f"{client_connected_ms:.0f} ms (ratio {first_frame_ms / client_connected_ms:.2f})")
        print(f"say_hello through the client library: {hello_us:.1f} us, the bare pipe round trip: {bare_us:.1f} us "
              f"(ratio {hello_us / bare_us:.2f}, goal <= 2)")
        return 0
    finally:
        if desktop:
            desktop.stop()
        machine.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
