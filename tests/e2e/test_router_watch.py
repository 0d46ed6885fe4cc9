"""The router watch of the running service: quillhost (a test machine on its manual clock) with the router
192.168.7.1 (MAC aa:bb:cc:00:11:22, a reachable neighbour behind the default route of interface 7) whose port 22 is
bridged to an sshd and port 443 to openssl s_server on loopback, the real driver and quillsvc, and the python client
of the UI pipe. Monitoring is switched on with "router.configure"; the machine clock steps through the settling time
and the confirmation of each key. The peers are made and started here and stopped by their pid, and so is a killed
service.

Usage: test_router_watch.py <build dir> [unittest options]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import PBT_APMRESUMESUSPEND, PBT_APMSUSPEND, service_scenario
from router_peers import SshPeer, TlsPeer
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
MAC = "aa:bb:cc:00:11:22"
SETTINGS = {"enabled": True, "ports": [{"protocol": "ssh", "port": 22}, {"protocol": "tls", "port": 443}]}
ROUTES = [{"interfaceIndex": 7, "family": 4, "destination": "0.0.0.0", "prefixLength": 0, "nextHop": "192.168.7.1",
           "metric": 25},
          {"interfaceIndex": 7, "family": 4, "destination": "192.168.7.0", "prefixLength": 24, "nextHop": "0.0.0.0",
           "metric": 256}]
NEIGHBORS = [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": MAC, "state": 5}]
ADAPTERS = [{"ifIndex": 7, "name": "{00000000-0000-0000-0000-000000000007}",
             "unicast": [{"address": "192.168.7.20", "prefixLength": 24}]}]
HOLD_OFF_SECONDS = 30  # the settling time after a network change, and the shortest confirmation
STALE_KEY = "Router key changed or is not confirmed; refresh before accepting it."
ROUTER_TABLES = ("SELECT * FROM routerKeys ORDER BY id;", "SELECT * FROM routerKeyHistory ORDER BY id;",
                 "SELECT * FROM routerObservedKeys ORDER BY fingerprint;",
                 "SELECT * FROM routerKeyEvidence ORDER BY eventId;",
                 "SELECT id, category, severity, firstSeen, lastSeen, subjectKey, detail FROM localSecurityEvents "
                 "WHERE category LIKE 'router%' ORDER BY id;")


def sqlite(path, sql):
    done = subprocess.run(["sqlite3", "-batch", path, sql], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"sqlite3 failed: {done.stderr}")
    return done.stdout.strip()


def categories(seen):
    """The categories announced in "security.events_changed", in order."""
    return [e["category"] for topic, body in seen if topic == "security.events_changed" for e in body["events"]]


def announced_then_changed(seen, wanted):
    """Every category of `wanted` announced, and a "router.changed" after the announcement of the last of them."""
    left = list(wanted)
    for i, (topic, body) in enumerate(seen):
        if topic == "security.events_changed":
            for event in body["events"]:
                if event["category"] in left:
                    left.remove(event["category"])
        if not left:
            return any(t == "router.changed" for t, _ in seen[i + 1:])
    return False


class RouterWatch(ServiceMachineTest):
    def setUp(self):
        self.ssh = SshPeer(self, self.make_folder())
        self.tls = TlsPeer(self, self.ssh.folder)
        self.ssh.start()
        self.tls.start()
        scenario = service_scenario(BUILD_DIR, test_machine=True)
        scenario.update({
            "manualClock": True,
            "localNetwork": {"devices": [{"address": "192.168.7.1", "interfaceIndex": 7, "tcp": [
                {"port": 22, "state": "bridged", "bridgePort": self.ssh.port},
                {"port": 443, "state": "bridged", "bridgePort": self.tls.port}]}]},
            "routes": ROUTES, "neighbors": NEIGHBORS})
        self.start_machine(BUILD_DIR, scenario, CONFIG)
        self.host.set_adapters(ADAPTERS)
        self.seen = []

    def make_folder(self):
        folder = tempfile.mkdtemp(prefix="quill-router-watch-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    # The vocabulary of the tests.

    def request(self, client, method, params=None):
        reply = client.request(method, json.dumps(params or {})).envelope
        self.assertTrue(reply.success, f"{method}: {reply.message}; {self.service.logs()}")
        return json.loads(reply.message)

    def refused(self, client, method, params):
        reply = client.request(method, json.dumps(params)).envelope
        self.assertFalse(reply.success, f"{method} {params} answered {reply.message}")
        return reply.message

    def status(self, client, **params):
        return self.request(client, "router.status", params)

    @staticmethod
    def endpoint(status, protocol):
        return next(e for e in status["endpoints"] if e["protocol"] == protocol)

    @staticmethod
    def key(status, protocol):
        return next(k for k in status["keys"] if k["protocol"] == protocol)

    def wait_status(self, client, done, what, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            status = self.status(client)
            if done(status):
                return status
            if time.monotonic() > deadline:
                self.fail(f"{what}: the status stays {json.dumps(status)[:3000]}; {self.service.logs()}")
            time.sleep(0.05)

    def events_until(self, client, done, what, timeout=30):
        """Reads the session's events (topic, body) into self.seen until `done` holds for those read since now."""
        mark = len(self.seen)
        deadline = time.monotonic() + timeout
        while not done(self.seen[mark:]):
            left = deadline - time.monotonic()
            try:
                if left <= 0:
                    raise TimeoutError()
                frame = client.read_event(timeout=left)
            except TimeoutError:
                self.fail(f"{what}: only {self.seen[mark:]}; {self.service.logs()}")
            self.seen.append((frame.envelope.method, json.loads(frame.envelope.message or "null")))
        return self.seen[mark:]

    def router_events(self, client):
        listed = self.request(client, "security.list_events", {})
        return [e for e in listed["threats"] + listed["info"] if e["category"].startswith("router")]

    def advance(self, seconds):
        self.host.advance_clock(seconds)

    def probed_since(self, status, protocol, tick):
        return self.endpoint(status, protocol)["last"]["tickMs"] > tick

    def check_now(self, client):
        """A second on, so that the probes' ticks are newer than the last ones, then "router.check"."""
        self.advance(1)
        self.assertEqual(self.request(client, "router.check"), {"success": True})

    def monitor(self, client):
        """Monitoring off the router is listed without endpoints; switched on, the status lists both endpoints while
        the collection settles. Returns that status."""
        status = self.wait_status(client, lambda s: s["routers"], "the router listed")
        self.assertEqual((status["settings"]["enabled"], status["endpoints"], status["eligible"]), (False, [], 0))
        self.assertEqual(self.request(client, "router.configure", {"settings": SETTINGS}), {"success": True})
        status = self.wait_status(client, lambda s: s["eligible"] == 2 and s["stabilizing"],
                                  "both endpoints listed, settling")
        self.assertEqual(status["settings"], SETTINGS)
        self.assertEqual([(r["mac"], r["addresses"]) for r in status["routers"]], [(MAC, ["192.168.7.1"])])
        self.assertEqual(sorted(e["key"] for e in status["endpoints"]),
                         [f"{MAC}|4|192.168.7.1|global|ssh|22", f"{MAC}|4|192.168.7.1|global|tls|443"])
        self.assertEqual({e["last"]["outcome"] for e in status["endpoints"]}, {"notChecked"})
        self.assertEqual((status["suspended"], status["pending"], status["queueCapacity"], status["limitation"]),
                         (False, 0, 64, ""))
        return status

    def first_sighting(self, client):
        """The settling time passes and both endpoints are probed once: nothing stored, nothing raised yet."""
        connections = self.ssh.connections()
        self.advance(HOLD_OFF_SECONDS)
        status = self.wait_status(client, lambda s: all(e["last"]["outcome"] == "verified" for e in s["endpoints"]),
                                  "both endpoints probed")
        self.assertFalse(status["stabilizing"])
        self.assertEqual(self.ssh.connections(), connections + 1)
        self.assertEqual(self.endpoint(status, "ssh")["last"]["fingerprint"], self.ssh.fingerprint())
        self.assertEqual(self.endpoint(status, "tls")["last"]["fingerprint"], self.tls.fingerprint())
        self.assertEqual(status["keys"], [])
        self.assertEqual(self.router_events(client), [])
        return status

    def confirm_first_keys(self, client):
        """Monitoring on, the first sighting and its confirmation 30 s later: both keys stored and announced."""
        self.monitor(client)
        self.first_sighting(client)
        self.advance(HOLD_OFF_SECONDS)
        self.events_until(client, lambda seen: announced_then_changed(
            seen, ["routerSshAvailable", "routerKeyFirstObserved", "routerKeyFirstObserved"]),
                          "the confirmed keys announced")
        return self.wait_status(client, lambda s: len(s["keys"]) == 2, "both keys stored")

    def assert_key(self, key, protocol, key_type, fingerprint, last_observed, revision):
        self.assertEqual((key["mac"], key["protocol"], key["port"], key["keyType"], key["fingerprint"],
                          key["lastObserved"], key["revision"], key["address"]),
                         (MAC, protocol, {"ssh": 22, "tls": 443}[protocol], key_type, fingerprint, last_observed,
                          revision, "192.168.7.1"))

    def router_rows(self):
        return [sqlite(self.database_path, sql) for sql in ROUTER_TABLES]

    # The scenarios.

    def test_keys_are_confirmed_a_changed_ssh_key_is_accepted_and_a_new_tls_key_becomes_the_baseline(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            status = self.confirm_first_keys(client)
            ssh_first, tls_first = self.ssh.fingerprint(), self.tls.fingerprint()
            self.assert_key(self.key(status, "ssh"), "ssh", "ssh-ed25519", ssh_first, ssh_first, 1)
            self.assert_key(self.key(status, "tls"), "tls", "spki", tls_first, tls_first, 1)
            self.assertEqual({e["availability"] for e in status["endpoints"]}, {"verified"})
            self.assertEqual({e["active"] for e in status["endpoints"]}, {True})
            raised = {(e["category"], e["routerEvidence"]["fingerprint"]): e for e in self.router_events(client)}
            self.assertEqual(sorted(raised), sorted([("routerSshAvailable", ""), ("routerKeyFirstObserved", ssh_first),
                                                     ("routerKeyFirstObserved", tls_first)]))
            self.assertEqual(raised[("routerSshAvailable", "")]["detail"], "SSH is available on your router.")
            self.assertEqual(raised[("routerKeyFirstObserved", ssh_first)]["severity"], 20)

            # sshd comes back with another ed25519 key: once seen it is only remembered, confirmed it is raised.
            self.ssh.restart_with_new_key()
            ssh_second = self.ssh.fingerprint()
            self.assertNotEqual(ssh_second, ssh_first)
            tick = self.endpoint(status, "ssh")["last"]["tickMs"]
            self.check_now(client)
            status = self.wait_status(client, lambda s: self.probed_since(s, "ssh", tick) and s["pending"] == 0,
                                      "the new ssh key seen")
            self.assertEqual(self.endpoint(status, "ssh")["last"]["fingerprint"], ssh_second)
            self.assert_key(self.key(status, "ssh"), "ssh", "ssh-ed25519", ssh_first, ssh_first, 1)
            self.assertNotIn("routerSshKeyChanged", [e["category"] for e in self.router_events(client)])
            self.advance(HOLD_OFF_SECONDS)
            seen = self.events_until(client, lambda s: announced_then_changed(s, ["routerSshKeyChanged"]),
                                     "the changed ssh key announced")
            announced = next(e for topic, body in seen if topic == "security.events_changed" for e in body["events"]
                             if e["category"] == "routerSshKeyChanged")
            self.assertEqual(announced["severity"], 75)
            detail = self.request(client, "security.get_event_detail", {"id": announced["id"]})["event"]
            self.assertEqual((detail["category"], detail["severity"], detail["detail"]),
                             ("routerSshKeyChanged", 75, "Your router's SSH host key changed."))
            self.assertEqual((detail["routerEvidence"]["priorFingerprint"], detail["routerEvidence"]["fingerprint"]),
                             (ssh_first, ssh_second))
            status = self.status(client)
            ssh_key = self.key(status, "ssh")
            self.assert_key(ssh_key, "ssh", "ssh-ed25519", ssh_first, ssh_second, 1)

            # Only the status's own revision and observed fingerprint accept the change.
            for stale in ({"keyId": ssh_key["id"], "revision": 1, "fingerprint": ssh_first},
                          {"keyId": ssh_key["id"], "revision": 2, "fingerprint": ssh_second},
                          {"keyId": ssh_key["id"], "revision": 1, "fingerprint": ""}):
                self.assertEqual(self.refused(client, "router.accept", stale), STALE_KEY)
            self.assert_key(self.key(self.status(client), "ssh"), "ssh", "ssh-ed25519", ssh_first, ssh_second, 1)
            self.assertEqual(self.request(client, "router.accept", {"keyId": ssh_key["id"], "revision": 1,
                                                                    "fingerprint": ssh_second}), {"success": True})
            status = self.status(client, keyId=ssh_key["id"])
            self.assert_key(self.key(status, "ssh"), "ssh", "ssh-ed25519", ssh_second, ssh_second, 2)
            accepted = status["history"][0]
            self.assertEqual((accepted["action"], accepted["previousFingerprint"], accepted["fingerprint"],
                              accepted["revision"]), ("accepted", ssh_first, ssh_second, 2))
            self.assertEqual(self.refused(client, "router.accept", {"keyId": ssh_key["id"], "revision": 1,
                                                                    "fingerprint": ssh_second}), STALE_KEY)

            # s_server comes back with a new key: confirmed, it becomes the baseline; the old one stays on record.
            self.tls.restart_with_new_key()
            tls_second = self.tls.fingerprint()
            self.assertNotEqual(tls_second, tls_first)
            tick = self.endpoint(status, "tls")["last"]["tickMs"]
            self.check_now(client)
            self.wait_status(client, lambda s: self.probed_since(s, "tls", tick) and s["pending"] == 0,
                             "the new tls key seen")
            self.advance(HOLD_OFF_SECONDS)
            seen = self.events_until(client, lambda s: announced_then_changed(s, ["routerTlsKeyObserved"]),
                                     "the new tls key announced")
            announced = next(e for topic, body in seen if topic == "security.events_changed" for e in body["events"]
                             if e["category"] == "routerTlsKeyObserved")
            detail = self.request(client, "security.get_event_detail", {"id": announced["id"]})["event"]
            self.assertEqual((detail["severity"], detail["detail"]), (20, "Your router's HTTPS security key changed."))
            self.assertEqual((detail["routerEvidence"]["priorFingerprint"], detail["routerEvidence"]["fingerprint"]),
                             (tls_first, tls_second))
            tls_key = self.key(self.status(client), "tls")
            self.assert_key(tls_key, "tls", "spki", tls_second, tls_second, 2)
            history = self.status(client, keyId=tls_key["id"])["history"]
            self.assertEqual(history[0]["fingerprint"], tls_second)
            self.assertIn(tls_first, [row["fingerprint"] for row in history[1:]])
            # The accepted ssh key is left alone.
            self.assert_key(self.key(self.status(client), "ssh"), "ssh", "ssh-ed25519", ssh_second, ssh_second, 2)
        self.service.stop()

    def test_a_route_change_settles_and_a_suspended_machine_probes_nothing(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.monitor(client)
            status = self.first_sighting(client)

            # The default route's metric changes: the collection settles and checks wait for it.
            self.assertEqual(self.host.set_routes([dict(ROUTES[0], metric=30), ROUTES[1]], NEIGHBORS), 0)
            self.wait_status(client, lambda s: s["stabilizing"], "settling after the route change")
            connections, tick = self.ssh.connections(), self.endpoint(status, "ssh")["last"]["tickMs"]
            self.check_now(client)
            time.sleep(1)
            status = self.status(client)
            self.assertEqual((status["stabilizing"], status["pending"], self.ssh.connections()),
                             (True, 0, connections))
            self.assertEqual(self.endpoint(status, "ssh")["last"]["tickMs"], tick)
            self.advance(HOLD_OFF_SECONDS)
            status = self.wait_status(client, lambda s: self.probed_since(s, "ssh", tick) and s["pending"] == 0,
                                      "the probes after settling")
            self.assertFalse(status["stabilizing"])
            self.assertEqual(self.ssh.connections(), connections + 1)

            # Suspended: the status says so and nothing is probed, also past the settling time.
            self.assertEqual(self.host.power_event(PBT_APMSUSPEND), 1)
            status = self.wait_status(client, lambda s: s["suspended"], "suspended")
            self.assertEqual({e["active"] for e in status["endpoints"]}, {False})
            connections, tick = self.ssh.connections(), self.endpoint(status, "ssh")["last"]["tickMs"]
            tls_tick = self.endpoint(status, "tls")["last"]["tickMs"]
            self.advance(HOLD_OFF_SECONDS)
            self.check_now(client)
            time.sleep(1)
            status = self.status(client)
            self.assertEqual((status["suspended"], status["pending"], self.ssh.connections()), (True, 0, connections))
            self.assertEqual((self.endpoint(status, "ssh")["last"]["tickMs"],
                              self.endpoint(status, "tls")["last"]["tickMs"]), (tick, tls_tick))

            # Resumed, checks come back after the settling time.
            self.assertEqual(self.host.power_event(PBT_APMRESUMESUSPEND), 1)
            self.wait_status(client, lambda s: not s["suspended"] and s["stabilizing"], "resumed, settling")
            self.advance(HOLD_OFF_SECONDS)
            status = self.wait_status(client, lambda s: self.probed_since(s, "ssh", tick)
                                      and self.probed_since(s, "tls", tls_tick), "the probes after the resume")
            self.assertEqual({e["active"] for e in status["endpoints"]}, {True})
            self.assertEqual(self.ssh.connections(), connections + 1)
        self.service.stop()

    def test_a_service_killed_mid_probe_leaves_no_partial_observation(self):
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            status = self.confirm_first_keys(client)
            tls_tick = self.endpoint(status, "tls")["last"]["tickMs"]
            # sshd stopped by signal: the probe's connection is accepted by the kernel and never answered.
            self.ssh.peer.pause()
            self.check_now(client)
            self.wait_status(client, lambda s: self.probed_since(s, "tls", tls_tick) and s["pending"] == 1,
                             "the tls probe recorded and the ssh probe under way")
            before = self.router_rows()
            keys = self.status(client)["keys"]
            pid = self.host.record("quillsvc")["processId"]
            os.kill(pid, signal.SIGKILL)
            ended = self.host.wait_for(lambda: self.host.record("quillsvc")["processExitCode"], timeout=10,
                                       what="the killed service's end")
            self.assertEqual(ended, 128 + signal.SIGKILL)
        self.assertEqual(sqlite(self.database_path, "PRAGMA integrity_check;"), "ok")
        self.assertEqual(self.router_rows(), before)
        self.assertEqual(sqlite(self.database_path, "SELECT COUNT(*) FROM routerKeyHistory WHERE keyId NOT IN "
                                                    "(SELECT id FROM routerKeys);"), "0")
        self.assertEqual(sqlite(self.database_path, "SELECT COUNT(*) FROM routerKeyEvidence WHERE eventId NOT IN "
                                                    "(SELECT id FROM localSecurityEvents);"), "0")
        self.assertEqual(sqlite(self.database_path, "SELECT COUNT(*) FROM routerKeys;"), "2")

        # Started again, the service reads the same keys back.
        self.service.start()
        with ui_client(self.machine, self.relay, self.service) as client:
            self.assertEqual(self.status(client)["keys"], keys)
        self.service.stop()


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
