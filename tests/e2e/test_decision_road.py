"""The decision road with the real quillhost, quilldrv and quillsvc: the
driver holds a connection of an application without a rule, the service
announces it on its UI pipe, a Python client lists and answers it, and the
answer reaches the held connection, the engine's rule filters and the
database. Also what happens when nobody answers, when the service dies, when
the client sends nonsense, and the temporary grants.

One machine and one service serve the whole module; each case uses programs
of its own.

Usage: test_decision_road.py <build dir> [unittest options]
"""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import (RUNNING, STOPPED, Client, EngineSession, Machine, install_signed_product,
                              service_scenario, start_relay)
from service_fixture import Service, prepare_data_folder
from ui_pipe_client import StreamClosed, UiPipeClient

BUILD_DIR = None
PROVIDER = "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}"
RULE_DESCRIPTION = "Quillmarrow runtime app firewall rule"
PERMIT, BLOCK = "Quillmarrow permit path", "Quillmarrow block path"
USER = "alice"
USERS_GROUP = "S-1-5-32-545"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"

PROGRAMS = {
    4301: "C:\\Apps\\allowed.exe",
    4302: "C:\\Apps\\denied.exe",
    4303: "C:\\Apps\\server.exe",
    4304: "C:\\Apps\\silent.exe",
    4305: "C:\\Apps\\orphaned.exe",
    4306: "C:\\Apps\\granted.exe",
    4307: "C:\\Apps\\batched.exe",
    4308: "C:\\Apps\\nonsense.exe",
    4310: "C:\\Apps\\expiring.exe",
    4311: "C:\\Apps\\locked-out.exe",
    4312: "C:\\Apps\\first-under-lock.exe",
}
# Started by the test itself, so that it can end.
UNTIL_EXIT_PID, UNTIL_EXIT_IMAGE = 4309, "C:\\Apps\\until-exit.exe"

OUTBOUND = {"localAddress": "192.168.1.10", "localPort": 50000, "remoteAddress": "198.51.100.7",
            "remotePort": 443}
INBOUND = {"localAddress": "192.168.1.10", "localPort": 8080, "remoteAddress": "192.168.1.20",
           "remotePort": 61000, "firstPacketBytes": 100}
HELD_WAIT_MS = 60000
# Longer than the service's 5 s busy time-out.
DATABASE_LOCK_S = 8
REGISTRATION_FAILED = "Failed to refresh app identities before handling app firewall requests"
# A grant ends within this much real time of the clock move that ends it; one
# that must hold is watched this long after each move.
GRANT_END_S, GRANT_KEPT_S = 1.0, 1.0

MACHINE = None
RELAY = None
SERVICE = None
_next_port = [OUTBOUND["localPort"]]


def outbound():
    """The outbound endpoint on a local port of its own: every connection is a flow of its own."""
    _next_port[0] += 1
    return dict(OUTBOUND, localPort=_next_port[0])


def host_path(windows_path):
    drive, rest = windows_path.split(":\\", 1)
    drive = drive.upper()
    return os.path.join(MACHINE.root, drive, *rest.split("\\"))


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["manualClock"] = True
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": pid, "image": image, "user": USER, "groups": [USERS_GROUP]}
                            for pid, image in PROGRAMS.items()]
    return machine


def setUpModule():
    global MACHINE, RELAY, SERVICE
    MACHINE = Machine(BUILD_DIR, scenario())
    SERVICE = Service(MACHINE)
    try:
        _, RELAY = install_signed_product(MACHINE)
        for image in list(PROGRAMS.values()) + [UNTIL_EXIT_IMAGE]:
            target = host_path(image)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(b"MZ")
        prepare_data_folder(MACHINE, CONFIG)
        MACHINE.start()
        SERVICE.start()
    except BaseException:
        MACHINE.stop()
        raise


def tearDownModule():
    MACHINE.stop()


# --- the service ---

def host():
    return MACHINE.client


def database_rows():
    """The decisions and approvals the service stored."""
    with sqlite3.connect(SERVICE.path("quill-stats.db")) as db:
        return {table: db.execute(f"SELECT * FROM {table} ORDER BY 1, 2").fetchall()
                for table in ("appIdentityFirewallPolicy", "pendingFirewallApprovals",
                              "pendingFirewallApprovalEndpoints")}


def engine_filters():
    engine = EngineSession(MACHINE.socket_path)
    try:
        return engine.filters()
    finally:
        engine.close()


def engine_filter(filter_id):
    engine = EngineSession(MACHINE.socket_path)
    try:
        return engine.get_filter(filter_id)
    finally:
        engine.close()


class DatabaseLock:
    """Another process's write lock on the service's database: the sqlite3 tool in an exclusive transaction."""

    def __init__(self, path):
        self.process = subprocess.Popen(["sqlite3", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.process.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().strip()
        if line != "locked":
            self.stop()
            raise AssertionError(f"sqlite3 could not lock {path}: {line}")
        self.taken = time.monotonic()

    def release(self):
        """Ends the transaction and the tool."""
        self.process.stdin.write("COMMIT;\n.quit\n")
        self.process.stdin.flush()
        self.process.wait(timeout=10)
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except BrokenPipeError:
                pass


# --- the machine's traffic ---

class HeldConnection:
    """A connection that runs on a thread of its own: quillhost answers once it is decided."""

    def __init__(self, pid, kind="connect", endpoint=None):
        self.result = {}
        endpoint = endpoint or outbound()

        def run():
            client = Client(MACHINE.socket_path)
            try:
                self.result.update(client.connection(pid, kind=kind, timeout_ms=HELD_WAIT_MS, **endpoint))
            finally:
                client.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def waiting(self):
        return self.thread.is_alive()

    def outcome(self, timeout=30):
        self.thread.join(timeout)
        if self.thread.is_alive():
            raise TimeoutError("the connection was not decided")
        return self.result


def connect_now(pid, endpoint=None):
    """A connection that the engine decides on its own (no ask: quillhost answers within 2 s)."""
    return host().connection(pid, "connect", timeout_ms=2000, **(endpoint or outbound()))


class DecisionRoad(unittest.TestCase):
    def setUp(self):
        # A case that failed half-way may have left the service down.
        record = host().record("quillsvc")
        if record["status"]["currentState"] != RUNNING:
            print(f"quillsvc found down before {self.id()}: {record['status']}; {SERVICE.logs()}",
                  file=sys.stderr)
            host().wait_for_state("quillsvc", STOPPED, timeout=60)
            SERVICE.start()
        self.ui = self.connect_ui()

    # --- the UI client ---

    def connect_ui(self):
        """An admitted client; retried while the service's pipe server is not listening yet."""
        deadline = time.monotonic() + 30
        while True:
            relay = start_relay(MACHINE, RELAY)
            client = UiPipeClient(relay.stdout, relay.stdin)
            try:
                if client.hello().envelope.success:
                    self.addCleanup(self.end_relay, relay)
                    return client
            except StreamClosed:
                pass
            self.end_relay(relay)
            if time.monotonic() > deadline:
                self.fail("the service's UI pipe does not admit the client")
            time.sleep(0.1)

    @staticmethod
    def end_relay(relay):
        relay.kill()
        relay.wait()
        relay.stdin.close()
        relay.stdout.close()

    def call(self, method, params=None, client=None):
        """The reply as (success, message)."""
        text = params if isinstance(params, str) else json.dumps(params or {})
        reply = (client or self.ui).request(method, text).envelope
        return reply.success, reply.message

    def call_ok(self, method, params=None, client=None):
        success, message = self.call(method, params, client)
        self.assertTrue(success, f"{method} {params}: {message}")
        return json.loads(message)

    def pending_entry(self, image):
        entries = self.call_ok("firewall.list_pending_requests")["requests"]
        return next((e for e in entries if e["path"].lower() == image.lower()), None)

    def wait_announced(self, image, client=None):
        """The "firewall.pending_changed" event that adds the application of `image`; its pending entry."""
        client = client or self.ui
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                event = client.read_event(timeout=max(0.0, deadline - time.monotonic())).envelope
            except TimeoutError:
                break
            if event.method != "firewall.pending_changed":
                continue
            body = json.loads(event.message)
            for added in body["added"]:
                entry = self.pending_entry(image)
                if entry is not None and entry["appIdentityId"] == added["appIdentityId"]:
                    self.assertEqual(added["name"], entry["name"])
                    self.assertGreaterEqual(body["pendingCount"], 1)
                    return entry
        self.fail(f"no firewall.pending_changed event named {image}")

    def hold(self, pid, kind="connect", endpoint=None):
        """A connection the driver holds and the service announced; the connection and its pending entry."""
        connection = HeldConnection(pid, kind, endpoint)
        entry = self.wait_announced(PROGRAMS[pid] if pid in PROGRAMS else UNTIL_EXIT_IMAGE)
        self.assertTrue(connection.waiting())
        return connection, entry

    def assert_rule(self, outcome, pid, name):
        """The connection was decided by the engine at once, by the service's rule filter `name` for the program."""
        self.assertEqual(outcome["pended"], False, outcome)
        rule = engine_filter(outcome["filterId"])
        self.assertIsNotNone(rule, outcome)
        self.assertEqual((rule["providerKey"], rule["name"], rule["description"]), (PROVIDER, name, RULE_DESCRIPTION),
                         rule)
        app_id = bytes.fromhex(rule["conditions"][0]["value"]["bytes"]).decode("utf-16-le").rstrip("\0")
        image = PROGRAMS.get(pid, UNTIL_EXIT_IMAGE)
        self.assertEqual(app_id, "\\device\\harddiskvolume3\\" + image.split(":\\", 1)[1].lower())

    # --- the cases ---

    def test_an_allowed_application_is_remembered_across_a_restart(self):
        pid = 4301
        connection, entry = self.hold(pid)
        self.assertEqual((entry["outbound"], entry["inbound"], entry["pendingCount"]), (True, False, 1), entry)
        self.assertEqual(entry["remoteEndpoints"], ["198.51.100.7:443"])
        identity = entry["appIdentityId"]

        reply = self.call_ok("firewall.resolve_request",
                             {"appIdentityId": identity, "action": "allow", "duration": "always"})
        self.assertEqual(reply["resolved"], 1, reply)
        self.assertEqual((connection.outcome()["outcome"], connection.result["pended"]), ("permitted", True))
        self.assertIsNone(self.pending_entry(PROGRAMS[pid]))
        self.assertIn((identity, 1, 1), [row[:3] for row in database_rows()["appIdentityFirewallPolicy"]])

        self.assert_rule(connect_now(pid), pid, PERMIT)
        self.assertEqual(connect_now(pid)["outcome"], "permitted")

        SERVICE.stop()
        SERVICE.start()
        after = connect_now(pid)
        self.assertEqual(after["outcome"], "permitted", after)
        self.assert_rule(after, pid, PERMIT)

    def test_a_denied_application_is_blocked_without_an_ask_across_a_restart(self):
        pid = 4302
        connection, entry = self.hold(pid)
        reply = self.call_ok("firewall.resolve_request", {"appIdentityId": entry["appIdentityId"], "action": "deny"})
        self.assertEqual(reply["resolved"], 1, reply)
        self.assertEqual((connection.outcome()["outcome"], connection.result["pended"]), ("blocked", True))

        blocked = connect_now(pid)
        self.assertEqual(blocked["outcome"], "blocked", blocked)
        self.assert_rule(blocked, pid, BLOCK)
        self.assertIsNone(self.pending_entry(PROGRAMS[pid]))

        SERVICE.stop()
        SERVICE.start()
        after = connect_now(pid)
        self.assertEqual(after["outcome"], "blocked", after)
        self.assert_rule(after, pid, BLOCK)

    def test_an_allowed_inbound_accept_completes_with_its_first_packet(self):
        connection, entry = self.hold(4303, "accept", INBOUND)
        self.assertEqual((entry["inbound"], entry["outbound"]), (True, False), entry)
        reply = self.call_ok("firewall.resolve_request", {"appIdentityId": entry["appIdentityId"], "action": "allow"})
        self.assertEqual(reply["resolved"], 1, reply)
        # The accept is decided when the driver's reinjected first packet is authorized again.
        outcome = connection.outcome()
        self.assertEqual((outcome["outcome"], outcome["pended"], outcome["reauthorized"]),
                         ("permitted", True, True), outcome)
        # Its first packet came back once: not lost, and not delivered twice.
        self.assertEqual(host().injected_receives(outcome["connectionId"]), 1)

    def test_a_silent_client_leaves_the_connection_to_the_drivers_60_second_limit(self):
        connection, _ = self.hold(4304)
        host().advance_clock(59)
        self.assertTrue(connection.waiting())
        host().advance_clock(1)
        outcome = connection.outcome()
        self.assertEqual((outcome["outcome"], outcome["pended"]), ("blocked", True), outcome)
        # The approval outlives the held connection; nothing of it is held any more.
        self.assertEqual(self.pending_entry(PROGRAMS[4304])["pendingCount"], 0)

    def test_a_killed_service_leaves_nothing_held(self):
        pid = 4305
        first, entry = self.hold(pid)
        second = HeldConnection(pid)
        host().wait_for(lambda: self.pending_entry(PROGRAMS[pid])["pendingCount"] == 2, timeout=20,
                        what="both connections held")
        os.kill(host().record("quillsvc")["processId"], signal.SIGKILL)
        for connection in (first, second):
            outcome = connection.outcome()
            self.assertEqual((outcome["outcome"], outcome["pended"]), ("blocked", True), outcome)
        host().wait_for_state("quillsvc", STOPPED, timeout=30)

        SERVICE.start()
        client = self.connect_ui()
        entries = self.call_ok("firewall.list_pending_requests", client=client)["requests"]
        self.assertIn(entry["appIdentityId"], [e["appIdentityId"] for e in entries])
        self.assertEqual([e["pendingCount"] for e in entries], [0] * len(entries), entries)

    def test_a_temporary_grant_lets_connects_through_and_its_revocation_restores_the_policy(self):
        pid = 4306
        connection, entry = self.hold(pid)
        identity = entry["appIdentityId"]
        self.call_ok("firewall.resolve_request", {"appIdentityId": identity, "action": "deny"})
        self.assertEqual(connection.outcome()["outcome"], "blocked")

        grant = self.call_ok("firewall.set_temporary_grant", {"appIdentityId": identity, "duration": "5m"})
        self.assertEqual(grant, {"temporary": True, "duration": "5m", "remainingSeconds": 300})
        granted = connect_now(pid)
        self.assertEqual(granted["outcome"], "permitted", granted)
        self.assert_rule(granted, pid, PERMIT)

        self.assertEqual(self.call_ok("firewall.set_temporary_grant", {"appIdentityId": identity, "duration": "none"}),
                         {"temporary": False})
        restored = connect_now(pid)
        self.assertEqual(restored["outcome"], "blocked", restored)
        self.assert_rule(restored, pid, BLOCK)

    def test_a_five_minute_grant_ends_on_the_machine_clock_and_the_stored_policy_returns(self):
        pid = 4310
        connection, entry = self.hold(pid)
        identity = entry["appIdentityId"]
        self.call_ok("firewall.resolve_request", {"appIdentityId": identity, "action": "deny"})
        self.assertEqual(connection.outcome()["outcome"], "blocked")
        self.call_ok("firewall.set_temporary_grant", {"appIdentityId": identity, "duration": "5m"})
        granted = connect_now(pid)
        self.assert_rule(granted, pid, PERMIT)

        # The grant worker's wait follows the machine clock: nothing else wakes it.
        host().advance_clock(301)
        host().wait_for(lambda: engine_filter(granted["filterId"]) is None, timeout=GRANT_END_S,
                        what="the grant's permit filter to go")
        self.assert_rule(connect_now(pid), pid, BLOCK)
        self.assertIn(f"Temporary app firewall allow expired; appIdentityId={identity} duration=5m", SERVICE.log())

    def test_an_until_exit_grant_ends_on_the_worker_pass_15_s_after_the_application_was_first_missed(self):
        host().start_process(UNTIL_EXIT_PID, UNTIL_EXIT_IMAGE, USER, groups=[USERS_GROUP])
        connection, entry = self.hold(UNTIL_EXIT_PID)
        identity = entry["appIdentityId"]
        grant = self.call_ok("firewall.set_temporary_grant", {"appIdentityId": identity, "duration": "untilExit"})
        self.assertEqual(grant, {"temporary": True, "duration": "untilExit", "remainingSeconds": 0})
        self.assertEqual(connection.outcome()["outcome"], "permitted")
        granted = connect_now(UNTIL_EXIT_PID)
        self.assert_rule(granted, UNTIL_EXIT_PID, PERMIT)

        # The worker looks every 5 s of machine time, the first time after the
        # grant; the clock's move also brings that look, should it come late.
        def permit_gone():
            return engine_filter(granted["filterId"]) is None

        def assert_kept(when):
            with self.assertRaises(TimeoutError, msg=f"the grant ended {when}"):
                host().wait_for(permit_gone, timeout=GRANT_KEPT_S)

        host().advance_clock(5)
        assert_kept("while the application ran")
        host().end_process(UNTIL_EXIT_PID)
        # The next look misses the application; the grant holds until the
        # look 15 s after that one.
        for missed_for in (0, 5, 10):
            host().advance_clock(5)
            assert_kept(f"after the application was missed for {missed_for} s")
        host().advance_clock(5)
        host().wait_for(permit_gone, timeout=GRANT_END_S, what="the grant's permit filter to go")
        self.assertIn(f"Temporary app firewall allow ended because the app exited; appIdentityId={identity}",
                      SERVICE.log())

        # Nothing was stored for it: its next connect is asked about again.
        host().start_process(UNTIL_EXIT_PID, UNTIL_EXIT_IMAGE, USER, groups=[USERS_GROUP])
        try:
            asked = HeldConnection(UNTIL_EXIT_PID)

            def held_entry():
                pending = self.pending_entry(UNTIL_EXIT_IMAGE)
                return pending if pending and pending["pendingCount"] == 1 else None

            pending = host().wait_for(held_entry, timeout=20, what="the next connect held for an ask")
            self.assertEqual(pending["appIdentityId"], identity)
            self.call_ok("firewall.resolve_request", {"appIdentityId": identity, "action": "deny"})
            self.assertEqual((asked.outcome()["outcome"], asked.result["pended"]), ("blocked", True))
        finally:
            host().end_process(UNTIL_EXIT_PID)

    def test_an_allow_that_the_locked_database_refuses_leaves_no_permit_and_can_be_given_again(self):
        pid = 4311
        connection, entry = self.hold(pid)
        identity = entry["appIdentityId"]
        filters = engine_filters()
        lock = DatabaseLock(SERVICE.path("quill-stats.db"))
        try:
            self.ui.timeout = 60  # the service's busy time-out runs first
            self.assertEqual(self.call("firewall.resolve_request", {"appIdentityId": identity, "action": "allow"}),
                             (False, "Quillmarrow could not apply the firewall decision."))
            self.assertEqual(engine_filters(), filters)
            self.assertTrue(connection.waiting())
        finally:
            lock.stop()
        self.assertEqual(self.pending_entry(PROGRAMS[pid])["appIdentityId"], identity)

        reply = self.call_ok("firewall.resolve_request", {"appIdentityId": identity, "action": "allow"})
        self.assertEqual(reply["resolved"], 1, reply)
        self.assertEqual((connection.outcome()["outcome"], connection.result["pended"]), ("permitted", True))
        self.assertIn((identity, 1, 1), [row[:3] for row in database_rows()["appIdentityFirewallPolicy"]])
        self.assert_rule(connect_now(pid), pid, PERMIT)

    def test_an_identity_listed_twice_in_a_batch_is_resolved_once(self):
        connection, entry = self.hold(4307)
        identity = entry["appIdentityId"]
        reply = self.call_ok("firewall.resolve_requests", {"appIdentityIds": [identity, identity], "action": "allow"})
        self.assertEqual((reply["resolved"], reply["failed"]), (1, 1), reply)
        self.assertEqual(connection.outcome()["outcome"], "permitted")
        failure = (f"Batch firewall 'allow' failed for identity {identity}: "
                   "The connection request is no longer pending.")
        self.assertEqual(SERVICE.log().count(failure), 1)

    def test_a_first_connection_during_a_long_database_lock_is_announced_once_the_lock_ends(self):
        pid = 4312
        failures = SERVICE.log().count(REGISTRATION_FAILED)
        lock = DatabaseLock(SERVICE.path("quill-stats.db"))
        self.addCleanup(lock.stop)
        connection = HeldConnection(pid)
        # The program's registration waited out the busy time-out and failed.
        host().wait_for(lambda: SERVICE.log().count(REGISTRATION_FAILED) > failures, timeout=30,
                        what="the registration to fail under the lock")
        # The lock lasts its whole length, past the intake's next wait for it.
        time.sleep(max(0.0, lock.taken + DATABASE_LOCK_S - time.monotonic()))
        lock.release()
        released = time.monotonic()
        entry = self.wait_announced(PROGRAMS[pid])
        self.assertLess(time.monotonic() - released, 2.0, "announced within 2 s of the lock's end")
        self.assertTrue(connection.waiting(), "the connection stays held")
        self.assertEqual(entry["pendingCount"], 1, entry)

        self.call_ok("firewall.resolve_request", {"appIdentityId": entry["appIdentityId"], "action": "allow"})
        self.assertEqual((connection.outcome()["outcome"], connection.result["pended"]), ("permitted", True))

    def test_bad_requests_fail_with_a_clear_text_and_change_nothing(self):
        connection, entry = self.hold(4308)
        identity = entry["appIdentityId"]
        action_error = "action must be 'allow', 'deny', 'ignore', or 'dismiss'."
        id_error = "App identity id is required."
        not_pending = "The connection request is no longer pending."
        duration_error = ("duration is only valid with the 'allow' action and must be on the temporary duration "
                          "ladder.")
        cases = [
            ("firewall.resolve_request", {"appIdentityId": identity, "action": "maybe"}, action_error),
            ("firewall.resolve_request", {"appIdentityId": identity, "action": "Allow"}, action_error),
            ("firewall.resolve_request", {"appIdentityId": identity, "action": 1}, action_error),
            ("firewall.resolve_request", "not json at all", action_error),
            ("firewall.resolve_request", {"appIdentityId": -identity, "action": "allow"}, id_error),
            ("firewall.resolve_request", '{"appIdentityId":99999999999999999999,"action":"allow"}', id_error),
            ("firewall.resolve_request", {"appIdentityId": str(identity), "action": "allow"}, id_error),
            ("firewall.resolve_request", {"appIdentityId": 2 ** 63 - 1, "action": "allow"}, not_pending),
            ("firewall.resolve_request", {"appIdentityId": identity, "action": "deny", "duration": "5m"},
             duration_error),
            ("firewall.resolve_request", {"appIdentityId": identity, "action": "allow", "duration": "7m"},
             duration_error),
            ("firewall.resolve_requests", {"appIdentityIds": str(identity), "action": "allow"},
             "At least one app identity id is required."),
            ("firewall.resolve_requests", {"appIdentityIds": [identity], "action": "dismiss"},
             "action must be 'allow', 'deny', or 'ignore'."),
            ("firewall.set_temporary_grant", {"appIdentityId": identity, "duration": "5 minutes"},
             "duration must be on the temporary duration ladder."),
            ("firewall.set_temporary_grant", {"appIdentityId": [identity], "duration": "5m"}, id_error),
        ]
        filters, rows = engine_filters(), database_rows()
        for method, params, message in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.call(method, params), (False, message))
        self.assertEqual(engine_filters(), filters)
        self.assertEqual(database_rows(), rows)
        self.assertTrue(connection.waiting())

        # A resolve for a request that was answered already.
        self.call_ok("firewall.resolve_request", {"appIdentityId": identity, "action": "allow"})
        self.assertEqual(connection.outcome()["outcome"], "permitted")
        filters, rows = engine_filters(), database_rows()
        self.assertEqual(self.call("firewall.resolve_request", {"appIdentityId": identity, "action": "deny"}),
                         (False, not_pending))
        self.assertEqual(engine_filters(), filters)
        self.assertEqual(database_rows(), rows)


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
