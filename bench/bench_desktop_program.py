"""The desktop program's command round trip, page -> QWebChannel -> service
-> page, against the service client's own round trip (the same request,
firewall.get_emergency_stop, made by the client library directly) in the
same run; and the time from quillui's start to its page's first contentful
paint, against the time from the client library's start to its first
connected state. Both run against the real quillsvc under quillhost, with
quillui under Xvfb showing the built frontend. The page's calls are made by
a script run in the page through the web engine's debugging port: it speaks
the channel protocol on the page's own transport, beside the frontend, and
times the calls' settlements.

Usage: bench_desktop_program.py <test build dir>
"""

import os
import re
import shutil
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


def client_round_trip(machine, image):
    """The client library's own round trip in microseconds, and its start-to-connected time in ms."""
    env = dict(os.environ, QUILL_ROOT=machine.root, QUILL_HOST_SOCKET=machine.socket_path)
    started = time.monotonic()
    client = subprocess.Popen([image], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    try:
        for line in client.stdout:
            if line.startswith('event service://connection-state {"connected":true'):
                break
        connected_ms = (time.monotonic() - started) * 1000
        client.stdin.write(f"time {ROUND_TRIPS} firewall.get_emergency_stop\n")
        client.stdin.flush()
        for line in client.stdout:
            if line.startswith("timed "):
                return float(line.split()[1]), connected_ms
        raise RuntimeError("the client library printed no timing")
    finally:
        client.kill()
        client.wait()


def main(build_dir):
    machine = Machine(build_dir, service_scenario(build_dir, test_machine=True))
    desktop = None
    try:
        service, place = install_signed_product(machine)
        staged = install_program(machine, os.path.join(build_dir, "quillmarrow-ui", "app", "quillui"),
                                 os.path.join("staged", "quillui.exe"))
        client = install_program(machine, e2e_program(build_dir, "e2e_ui_service_client"),
                                 os.path.join("ui", "quillui.exe"))
        sign_programs(machine, service, client, staged)  # one publisher for all three
        user_folders(machine)
        prepare_data_folder(machine, "")
        machine.start()
        Service(machine).start()

        client_us, client_connected_ms = client_round_trip(machine, client)
        # quillui takes the desktop program's place, with the signature made for it.
        for suffix in ("", ".p7s"):
            shutil.copy2(staged + suffix, client + suffix)
        desktop = Desktop()
        port = free_port()
        program = Quillui(machine, desktop, client, inspect_port=port)
        page = PageInspector(port)
        first_frame_ms = page.evaluate(FIRST_PAINT) - program.started * 1000
        page.wait_text("Emergency stop")
        page_us = page.evaluate(PAGE_ROUND_TRIPS % ROUND_TRIPS)
        page.close()
        program.stop()
        print(f"command round trip through the page: {page_us:.0f} us, the client's own: {client_us:.0f} us "
              f"(ratio {page_us / client_us:.2f})")
        print(f"start to first contentful paint: {first_frame_ms:.0f} ms, the client's start to connected: "
              f"{client_connected_ms:.0f} ms (ratio {first_frame_ms / client_connected_ms:.2f})")
    finally:
        if desktop:
            desktop.stop()
        machine.stop()


if __name__ == "__main__":
    main(sys.argv[1])
