"""The desktop program's service client library against the real quillhost,
quilldrv and quillsvc: a driver program of the library (ui_service_client.cc),
installed and signed where the desktop program belongs, connects, says
hello, keeps the heartbeat, asks, hears events while a request waits, sees
the service go and come back, and refuses a pipe that another program
serves; and the bodies of the service-backed commands, each whose service
method this build serves called once. The Goodbye itself is tested against the fake service of
quillmarrow-ui/tests: the real one closes the pipe right after writing it.

One machine and one service serve the whole module.

Usage: test_ui_service_client.py <build dir> [unittest options]
"""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import (CONTROL_STOP, RUNNING, STOPPED, Client, Machine, e2e_program, install_program,
                              install_signed_product, service_scenario, sign_programs)
from service_fixture import Service, prepare_data_folder

BUILD_DIR = None
USER = "alice"
PROGRAM_PID, PROGRAM = 4401, "C:\\Apps\\asker.exe"
# Asks once the command bodies are tested, whichever test runs first.
COMMAND_PROGRAM_PID, COMMAND_PROGRAM = 4402, "C:\\Apps\\second-asker.exe"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
REFUSAL = "The pipe server is not the running Quillmarrow service."

MACHINE = None
SERVICE = None
CLIENT_IMAGE = None


def setUpModule():
    global MACHINE, SERVICE, CLIENT_IMAGE
    scenario = service_scenario(BUILD_DIR, test_machine=True)
    scenario["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    scenario["processes"] = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                             for pid, image in ((PROGRAM_PID, PROGRAM), (COMMAND_PROGRAM_PID, COMMAND_PROGRAM))]
    MACHINE = Machine(BUILD_DIR, scenario)
    SERVICE = Service(MACHINE)
    try:
        service, _ = install_signed_product(MACHINE)
        CLIENT_IMAGE = install_program(MACHINE, e2e_program(BUILD_DIR, "e2e_ui_service_client"),
                                       os.path.join("ui", "quillui.exe"))
        sign_programs(MACHINE, service, CLIENT_IMAGE)  # one publisher for both
        for name in ("asker.exe", "second-asker.exe"):
            program = os.path.join(MACHINE.root, "C", "Apps", name)
            os.makedirs(os.path.dirname(program), exist_ok=True)
            with open(program, "wb") as f:
                f.write(b"MZ")
        prepare_data_folder(MACHINE, CONFIG)
        MACHINE.start()
        SERVICE.start()
    except BaseException:
        MACHINE.stop()
        raise


def tearDownModule():
    MACHINE.stop()


class ClientProcess:
    """The library's driver program; its output lines are collected as they come."""

    def __init__(self, *args):
        env = dict(os.environ, QUILL_ROOT=MACHINE.root, QUILL_HOST_SOCKET=MACHINE.socket_path)
        self.process = subprocess.Popen([CLIENT_IMAGE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_line(self, predicate, after=0, timeout=30, what="a line"):
        """The index and text of the first line from `after` on that satisfies `predicate`."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for index in range(after, len(self.lines)):
                    if predicate(self.lines[index]):
                        return index, self.lines[index]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {what}; the client wrote: {self.lines[-20:]}; {SERVICE.logs()}")
                self.changed.wait(left)

    def call(self, method, body="{}"):
        """The index of the result line and the result as ("ok" | "error", text)."""
        mark = len(self.lines)
        self.send(f"call {method} {body}")
        index, line = self.wait_line(lambda l: l.startswith("result "), after=mark, what=f"the result of {method}")
        outcome, text = line[len("result "):].split(" ", 1)
        return mark, index, (outcome, json.loads(text))

    def command(self, name, **args):
        """A service-backed command's outcome: ("ok", kind, value) or ("error", text)."""
        mark = len(self.lines)
        self.send(f"command {name} {json.dumps(args)}")
        _, line = self.wait_line(lambda l: l.startswith("command "), after=mark, what=f"the outcome of {name}")
        words = line.split(" ", 3)
        if words[1] == "error":
            return ("error", json.loads(line.split(" ", 2)[2]))
        kind = words[2]
        if kind == "json":
            return ("ok", kind, json.loads(words[3]))
        if kind == "record":
            return ("ok", kind, json.loads(words[3]))
        if kind == "bytes":
            size, magic = words[3].split(" ", 1)
            return ("ok", kind, (int(size), magic))
        return ("ok", kind, None)

    def wait_connected(self, after=0):
        return self.wait_line(lambda l: l.startswith('event service://connection-state {"connected":true'),
                              after=after, what="the connected state")

    def events(self, name, start=0, end=None):
        with self.changed:
            lines = self.lines[start:end]
        prefix = f"event {name} "
        return [json.loads(line[len(prefix):]) for line in lines if line.startswith(prefix)]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


class HeldConnection:
    """A connection of the program that the driver holds until the service decides it."""

    def __init__(self, pid=PROGRAM_PID):
        self.result = {}

        def run():
            client = Client(MACHINE.socket_path)
            try:
                self.result.update(client.connection(
                    pid, kind="connect", timeout_ms=60000, localAddress="192.168.1.10", localPort=50001,
                    remoteAddress="198.51.100.7", remotePort=443))
            finally:
                client.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def outcome(self, timeout=30):
        self.thread.join(timeout)
        return self.result


class ServiceClientLibrary(unittest.TestCase):
    def setUp(self):
        if MACHINE.client.record("quillsvc")["status"]["currentState"] != RUNNING:
            MACHINE.client.wait_for_state("quillsvc", STOPPED, timeout=60)
            SERVICE.start()

    def client(self, *args):
        process = ClientProcess(*args)
        self.addCleanup(process.stop)
        return process

    def test_it_connects_asks_and_hears_an_event_while_a_request_waits(self):
        client = self.client()
        client.wait_connected()
        SERVICE.wait_for_log(f"Quillmarrow UI client connected; pid={client.process.pid}")
        _, _, hello = client.call("say_hello", "Quill")
        self.assertEqual(hello, ("ok", "Hello, Quill. Quillmarrow service is reachable."))
        _, _, unknown = client.call("Firewall.list_pending_requests")
        self.assertEqual(unknown, ("error", "Unknown UI service method."))

        # The held connection is announced; an idle client hears it through its heartbeat.
        connection = HeldConnection()
        _, line = client.wait_line(lambda l: l.startswith("event service://event") and "firewall.pending_changed" in l,
                                   what="the announcement")
        announced = json.loads(json.loads(line.split(" ", 2)[2])["message"])
        identity = announced["added"][0]["appIdentityId"]

        # Resolving publishes its events before its reply: the waiting request forwards them.
        body = json.dumps({"appIdentityId": identity, "action": "deny"})
        mark, result_index, resolved = client.call("firewall.resolve_request", body)
        self.assertEqual(resolved[0], "ok", resolved)
        self.assertEqual(json.loads(resolved[1])["resolved"], 1)
        forwarded = [event["method"] for event in client.events("service://event", mark, result_index)]
        self.assertIn("firewall.pending_changed", forwarded)
        self.assertEqual(connection.outcome().get("outcome"), "blocked")

        # The heartbeat keeps the connection: after several periods it is still the first one.
        time.sleep(4.5)
        client.send("state")
        _, state = client.wait_line(lambda l: l.startswith("state "), what="the state")
        self.assertEqual(json.loads(state[len("state "):]), {"connected": True, "status": "connected",
                                                                "errorMessage": ""})
        self.assertEqual(client.events("service://protocol-error"), [])

    def test_a_service_stop_ends_the_requests_and_the_client_comes_back(self):
        client = self.client()
        client.wait_connected()
        # The client reads only during exchanges: requests back to back meet the stop. The service closes
        # the pipe as soon as its Goodbye is written, so a request between two reads finds the pipe gone.
        mark = len(client.lines)
        client.send("repeat say_hello")
        MACHINE.client.control("quillsvc", CONTROL_STOP)
        index, line = client.wait_line(lambda l: l.startswith("result "), after=mark, what="the stopped request")
        text = json.loads(line[len("result error "):])
        if text == "Quillmarrow service is shutting down.":
            self.assertEqual(client.events("service://goodbye", mark),
                             [{"message": "Quillmarrow service is shutting down."}])
        else:
            self.assertRegex(text, r"^Failed to (send service request|read service response): ")
        MACHINE.client.wait_for_state("quillsvc", STOPPED, timeout=60)
        _, _, refused = client.call("say_hello", "")
        self.assertEqual(refused, ("error", "Quillmarrow service is not connected."))
        SERVICE.start()
        client.wait_connected(after=index)
        _, _, hello = client.call("say_hello", "")
        self.assertEqual(hello, ("ok", "Hello from Quillmarrow service."))

    def probe(self, client):
        """The probe's answer; a busy pipe (the client's own connection in its handshake) is asked again."""
        deadline = time.monotonic() + 60
        while True:
            mark = len(client.lines)
            client.send("probe")
            _, line = client.wait_line(lambda l: l.startswith("probe "), after=mark, what="the probe")
            if "(os error 231)" not in line or time.monotonic() > deadline:
                return line
            time.sleep(0.05)

    def test_the_server_check_refuses_a_pipe_another_program_serves(self):
        client = self.client()
        self.assertEqual(self.probe(client), "probe ok")
        MACHINE.client.control("quillsvc", CONTROL_STOP)
        MACHINE.client.wait_for_state("quillsvc", STOPPED, timeout=60)
        impostor = self.client("--impostor")
        impostor.wait_line(lambda l: l == "serving", what="the impostor")
        self.assertEqual(self.probe(client), "probe refused " + REFUSAL)


def json_with(*keys):
    """A check of a JSON reply that holds `keys`."""
    def check(test, outcome):
        test.assertEqual(outcome[:2], ("ok", "json"), outcome)
        reply = json.loads(outcome[2])
        for key in keys:
            test.assertIn(key, reply)
    return check


def refused(text):
    def check(test, outcome):
        test.assertEqual(outcome, ("error", text))
    return check


def frame(magic):
    def check(test, outcome):
        test.assertEqual(outcome[:2], ("ok", "bytes"), outcome)
        size, first = outcome[2]
        test.assertGreaterEqual(size, 80)
        test.assertEqual(first, magic)
    return check


class CommandBodies(unittest.TestCase):
    """Each service-backed command whose service method this build serves, called once through the command
    bodies the desktop program registers, against the real service."""

    def setUp(self):
        ServiceClientLibrary.setUp(self)
        self.process = ClientProcess()
        self.addCleanup(self.process.stop)
        self.process.wait_connected()

    def test_each_served_command_once(self):
        client = self.process
        approvals = json.loads(client.command("get_firewall_approvals")[2])
        cases = [
            ("get_firewall_approvals", {}, json_with("enabled", "signedPolicy", "autoAllowWhenClientClosed",
                                                     "defaultAllowDuration")),
            ("set_firewall_approvals", approvals, json_with("enabled", "signedPolicy")),
            ("get_emergency_stop", {}, json_with("active", "configured", "available")),
            ("set_emergency_stop", {"enabled": False}, json_with("active", "configured", "available")),
            ("list_pending_firewall_requests", {}, json_with("requests")),
            ("resolve_firewall_requests", {"appIdentityIds": [], "action": "allow"},
             refused("At least one app identity id is required.")),
            ("set_temporary_firewall_grant", {"appIdentityId": 0, "duration": ""},
             refused("App identity id is required.")),
            ("set_app_firewall_policy", {"appId": 0, "incoming": "allow", "outgoing": "ask"},
             refused("App id is required.")),
            ("set_realtime_policy", {"appId": 0, "direction": 0, "action": "ask"}, refused("App id is required.")),
            ("get_security_overview", {}, json_with("checkedAt", "driverAvailable", "endpoints")),
            ("get_realtime_snapshot", {"zone": 2, "appIdentityId": 0, "connections": True}, frame("QMRT")),
            ("get_realtime_snapshot", {"zone": 1, "appIdentityId": 0}, frame("QMRT")),
            ("get_overview_traffic_snapshot", {"afterBucketSecond": 0}, frame("QMOV")),
            ("connection_chart_settings", {}, json_with("enabled")),
            ("get_traffic_stats", {"requestJson": "{}"}, json_with("period", "stats")),
            ("get_cnn_breakdown", {"requestJson": ""}, json_with("breakdown", "rows", "totalCount")),
            ("get_cnn_identity_report", {"requestJson": "{}"},
             refused("CNN identity report requires exactly one filter field.")),
            ("get_dns_metadata", {"requestJson": "{}"}, json_with("totalCount", "rows")),
            ("get_dns_metadata_summary", {}, json_with("totalUniqueDomains", "totalUniqueIpAddresses")),
            ("lookup_ip_names", {"items": [{"ip": "127.0.0.1", "firstSeen": 0, "lastSeen": 0}]}, json_with("items")),
            ("refresh_user_names", {}, json_with("total", "resolved", "unresolved", "changed")),
            ("reset_realtime_totals", {}, lambda test, outcome: test.assertEqual(outcome, ("ok", "json", ""))),
        ]
        for name, args, check in cases:
            with self.subTest(name):
                check(self, client.command(name, **args))

        chart = json.loads(client.command("connection_chart_settings")[2])
        outcome = client.command("connection_chart_settings", enabled=chart["enabled"])
        self.assertEqual(json.loads(outcome[2]), chart)
        outcome = client.command("get_realtime_chart", appIdentityId=1, flowId="+01", afterBucketSecond=0)
        if outcome[0] == "ok":
            frame("QMOV")(self, outcome)
        else:
            self.assertEqual(outcome, ("error", "Invalid Realtime chart range."))

        # A held connection, answered through the command.
        connection = HeldConnection(COMMAND_PROGRAM_PID)
        _, line = client.wait_line(lambda l: l.startswith("event service://event") and "second-asker" in l,
                                   what="the announcement")
        identity = json.loads(json.loads(line.split(" ", 2)[2])["message"])["added"][0]["appIdentityId"]
        resolved = client.command("resolve_firewall_request", appIdentityId=identity, action="deny")
        self.assertEqual(json.loads(resolved[2])["resolved"], 1, resolved)
        self.assertEqual(connection.outcome().get("outcome"), "blocked")

        # The connection commands send nothing; a reconnect drops the connection and a new one follows.
        self.assertEqual(client.command("get_service_connection_state"),
                         ("ok", "record", {"connected": True, "status": "connected", "errorMessage": ""}))
        mark = len(client.lines)
        self.assertEqual(client.command("reconnect_service"), ("ok", "null", None))
        client.wait_connected(after=mark)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
