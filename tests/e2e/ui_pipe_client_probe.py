"""Runs the tests' pipe client through the relay to a pipe and prints what it
got, one line per step, for ui_pipe_relay_test.cc.

    ui_pipe_client_probe.py <relay program> <pipe name>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_pipe_client  # noqa: E402


def main():
    relay = subprocess.Popen([sys.argv[1], sys.argv[2]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    client = ui_pipe_client.UiPipeClient(relay.stdout, relay.stdin)
    ack = client.hello()
    print("ack", ack.sequence, ack.envelope.kind, int(ack.envelope.success), ack.envelope.message, flush=True)
    reply = client.request("realtime.snapshot", '{"a":1}')
    events = [event.envelope.method for event in client.events]
    print("reply", reply.envelope.requestId, reply.envelope.method, reply.raw.hex(), *events, flush=True)
    pong = client.ping()
    print("pong", pong.envelope.kind, pong.envelope.serverTimeUnixMs, flush=True)
    client.goodbye()
    relay.stdin.close()
    print("end", relay.wait(timeout=20), flush=True)


if __name__ == "__main__":
    main()
