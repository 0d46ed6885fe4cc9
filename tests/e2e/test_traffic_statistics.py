"""Traffic statistics with the real quillhost, quilldrv and quillsvc: bytes
sent on the connections of three programs over both zones reach the stored
application and connection statistics and the overview's quota totals, by
the sweep on the machine clock's 5-minute boundary and by the flush at
service stop; a sweep that finds the database locked loses no byte; and
"stats.get_traffic_stats" answers, before any sweep, with the sums of the
rows it stored for the asking.

Each case runs a machine of its own on a manual clock. The stats worker's
waits follow the machine clock: the clock is put 1-2 s before a boundary, and
the worker sweeps when the test moves the clock across it.

Usage: test_traffic_statistics.py <build dir> [unittest options]
"""

import collections
import contextlib
import json
import os
import socket
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, clock_to_before_sweep, ui_client

BUILD_DIR = None
USER = "alice"
# This case is about bytes: every program's connections go through without an ask.
CONFIG = "appFirewallEnabled: false\n"
LOCAL, INTERNET = 0, 1
ZONE_NAMES = {LOCAL: "localNetwork", INTERNET: "internet"}

SWEPT = "Synchronized app stats with database; appCount="
FLUSHED = "Flushed pending stats during shutdown; appCount="
FAILED = "Stats worker minute failed; repeatCount=1 "

PROGRAMS = {4401: "C:\\Apps\\browser.exe", 4402: "C:\\Apps\\mail.exe", 4403: "C:\\Apps\\backup.exe"}
# (program, remote address, remote port, zone of the remote address); the browser uses both zones.
CONNECTIONS = [
    (4401, "198.51.100.7", 443, INTERNET),
    (4401, "192.168.1.20", 445, LOCAL),
    (4402, "203.0.113.9", 993, INTERNET),
    (4403, "192.168.1.30", 8080, LOCAL),
]
# Per connection, in CONNECTIONS' order: ((inbound size, count), (outbound size, count)).
FIRST_PACKETS = [((1460, 20), (517, 3)), ((1200, 5), (64, 9)), ((900, 7), (1400, 11)), ((333, 4), (1500, 30))]
LATER_PACKETS = [((100, 2), (200, 1)), ((1460, 3), (40, 2)), ((77, 1), (1500, 6)), ((512, 8), (128, 5))]


def expected_totals(*rounds):
    """What the rounds of packets add up to: per connection index, per (program path, zone) and per zone,
    each as [inbound, outbound]."""
    per_connection = collections.defaultdict(lambda: [0, 0])
    per_app = collections.defaultdict(lambda: [0, 0])
    per_zone = collections.defaultdict(lambda: [0, 0])
    for packets in rounds:
        for index, ((in_size, in_count), (out_size, out_count)) in enumerate(packets):
            pid, _, _, zone = CONNECTIONS[index]
            for totals in (per_connection[index], per_app[(PROGRAMS[pid].lower(), zone)], per_zone[zone]):
                totals[0] += in_size * in_count
                totals[1] += out_size * out_count
    return ({k: tuple(v) for k, v in per_connection.items()}, {k: tuple(v) for k, v in per_app.items()},
            {k: tuple(v) for k, v in per_zone.items()})


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["manualClock"] = True
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                            for pid, image in PROGRAMS.items()]
    return machine


class TrafficStatistics(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)
        self.connection_ids = {}

    # --- the service ---

    def overview_quota(self):
        """The quota objects of "overview.get_snapshot": {zone: (inbound, outbound)}."""
        with ui_client(self.machine, self.relay, self.service) as client:
            reply = client.request("overview.get_snapshot").envelope
        self.assertTrue(reply.success, reply.message)
        zones = json.loads(reply.message)["zones"]
        return {zone: (zones[name]["quota"]["inboundBytes"], zones[name]["quota"]["outboundBytes"])
                for zone, name in ZONE_NAMES.items()}

    # --- the machine ---

    def sweep(self, expected_log):
        """Moves the clock across the boundary; waits for `expected_log`."""
        self.host.advance_clock(3)
        self.service.wait_for_log(expected_log)

    def connect_all(self):
        for index, (pid, remote, port, _) in enumerate(CONNECTIONS):
            reply = self.host.connection(pid, "connect", timeout_ms=20000, localAddress="192.168.1.10",
                                         localPort=50001 + index, remoteAddress=remote, remotePort=port)
            self.assertEqual(reply["outcome"], "permitted", reply)
            self.connection_ids[index] = reply["connectionId"]

    def send(self, packets):
        for index, sizes in enumerate(packets):
            for direction, (size, count) in zip(("inbound", "outbound"), sizes):
                reply = self.host.packet(self.connection_ids[index], direction, size, count=count)
                self.assertEqual(reply["sent"], count, reply)

    # --- the database ---

    def query(self, sql):
        with contextlib.closing(sqlite3.connect(f"file:{self.database_path}?mode=ro", uri=True)) as db:
            return db.execute(sql).fetchall()

    def app_stats(self):
        """{(program path, zone): (inbound, outbound)} summed over appStats' buckets."""
        rows = self.query("SELECT lower(a.path), s.zone, SUM(s.inboundBytes), SUM(s.outboundBytes) FROM appStats s "
                          "JOIN apps a ON a.appIdentityId = s.appIdentityId GROUP BY lower(a.path), s.zone")
        return {(path, zone): (inbound, outbound) for path, zone, inbound, outbound in rows}

    def cnn_stats(self):
        """{connection index: (inbound, outbound)} summed over cnnStats' buckets of each remote endpoint."""
        rows = self.query("SELECT lower(a.path), c.remoteAddr, c.remotePort, SUM(c.inboundBytes), "
                          "SUM(c.outboundBytes) FROM cnnStats c JOIN apps a ON a.id = c.appId "
                          "GROUP BY lower(a.path), c.remoteAddr, c.remotePort")
        endpoints = {(PROGRAMS[pid].lower(), socket.inet_aton(remote), port): index
                     for index, (pid, remote, port, _) in enumerate(CONNECTIONS)}
        return {endpoints.get((path, bytes(address), port), (path, bytes(address).hex(), port)): (inbound, outbound)
                for path, address, port, inbound, outbound in rows}

    def quota_counters(self):
        return {zone: (inbound, outbound)
                for zone, inbound, outbound in self.query("SELECT zone, inboundBytes, outboundBytes FROM quotaCounters")}

    def assert_stored(self, per_connection, per_app, per_zone):
        self.assertEqual(self.app_stats(), per_app, self.service.logs())
        self.assertEqual(self.cnn_stats(), per_connection, self.service.logs())
        self.assertEqual(self.quota_counters(), per_zone, self.service.logs())

    # --- the cases ---

    def test_sweep_and_stop_flush_store_every_byte_per_program_zone_and_connection(self):
        clock_to_before_sweep(self.machine)
        self.service.start()
        self.connect_all()
        self.send(FIRST_PACKETS)
        self.sweep(SWEPT)

        _, per_app, per_zone = expected_totals(FIRST_PACKETS)
        self.assertEqual(self.app_stats(), per_app, self.service.logs())
        self.assertEqual(self.overview_quota(), per_zone)

        self.send(LATER_PACKETS)
        self.service.stop()
        self.assertIn(FLUSHED, self.service.log())
        self.assert_stored(*expected_totals(FIRST_PACKETS, LATER_PACKETS))

    def test_a_sweep_that_finds_the_database_locked_keeps_its_bytes_for_the_stop_flush(self):
        # The driver first: the service registers the programs it already numbers at its start, so the
        # sweep below has database identities for every byte.
        self.host.start("quilldrv")
        self.connect_all()
        clock_to_before_sweep(self.machine)
        self.service.start()
        registered = {path for path, in self.query("SELECT lower(path) FROM apps")}
        self.assertLessEqual({path.lower() for path in PROGRAMS.values()}, registered)
        self.send(FIRST_PACKETS)

        lock = sqlite3.connect(self.database_path, isolation_level=None, timeout=30)
        try:
            lock.execute("BEGIN IMMEDIATE")
            self.sweep(FAILED)
        finally:
            lock.close()
        failure = next(line for line in self.service.log().splitlines() if FAILED in line)
        self.assertIn("database is locked", failure)
        self.assertEqual(self.app_stats(), {}, self.service.logs())

        self.send(LATER_PACKETS)
        self.service.stop()
        self.assertIn(FLUSHED, self.service.log())
        self.assert_stored(*expected_totals(FIRST_PACKETS, LATER_PACKETS))

    def traffic_stats(self, **params):
        """The reply of "stats.get_traffic_stats" for `params`, as JSON."""
        with ui_client(self.machine, self.relay, self.service) as client:
            reply = client.request("stats.get_traffic_stats", json.dumps(params)).envelope
        self.assertTrue(reply.success, reply.message)
        return json.loads(reply.message)

    def stored_usage(self, zone=None):
        """From appStats of `zone` (None: both): (totals, {program path: (inbound, outbound)})."""
        condition = "" if zone is None else f"WHERE s.zone = {int(zone)}"
        per_app = {path: (inbound, outbound) for path, inbound, outbound in self.query(
            "SELECT lower(a.path), SUM(s.inboundBytes), SUM(s.outboundBytes) FROM appStats s "
            f"JOIN apps a ON a.appIdentityId = s.appIdentityId {condition} GROUP BY s.appIdentityId")}
        totals = (sum(v[0] for v in per_app.values()), sum(v[1] for v in per_app.values()))
        return totals, per_app

    def assert_reply_matches_store(self, reply, zone):
        totals, per_app = self.stored_usage(zone)
        stats = reply["stats"]
        self.assertEqual((stats["receivedBytes"], stats["sentBytes"]), totals)
        self.assertEqual({app["path"].lower(): (app["receivedBytes"], app["sentBytes"]) for app in stats["apps"]},
                         per_app)
        self.assertEqual(stats["appCount"], len(per_app))
        # One year bucket holds it all.
        self.assertEqual([(b["receivedBytes"], b["sentBytes"]) for b in stats["buckets"]], [totals])

    def test_the_traffic_statistics_request_counts_every_byte_up_to_the_moment_it_is_asked(self):
        self.service.start()
        self.connect_all()
        self.send(FIRST_PACKETS)
        # No sweep ran: the request takes the driver's deltas itself and stores them before it reads.
        self.assertNotIn(SWEPT, self.service.log())
        both = self.traffic_stats(period="all", zone="all")
        self.assertEqual((both["period"], both["zone"], both["bucketMode"]), ("all", "all", "year"))
        self.assert_reply_matches_store(both, None)

        _, per_app, per_zone = expected_totals(FIRST_PACKETS)
        self.assertEqual(self.app_stats(), per_app, self.service.logs())
        self.assertEqual((both["stats"]["receivedBytes"], both["stats"]["sentBytes"]),
                         tuple(map(sum, zip(*per_zone.values()))))

        self.send(LATER_PACKETS)
        internet = self.traffic_stats(period="all", zone="lan")
        self.assertEqual(internet["zone"], "internet")
        self.assert_reply_matches_store(internet, INTERNET)
        local = self.traffic_stats(period="all", zones="localNetwork")
        self.assert_reply_matches_store(local, LOCAL)
        _, _, per_zone = expected_totals(FIRST_PACKETS, LATER_PACKETS)
        self.assertEqual((local["stats"]["receivedBytes"], local["stats"]["sentBytes"]), per_zone[LOCAL])

        # A filter counts the connection rows, the tracked ones not stored yet included.
        per_connection, _, _ = expected_totals(FIRST_PACKETS, LATER_PACKETS)
        mail = self.traffic_stats(period="all", filter={"remotePort": 993})
        self.assertTrue(mail["connectionHistoryEnabled"])
        self.assertEqual((mail["stats"]["receivedBytes"], mail["stats"]["sentBytes"]), per_connection[2])
        self.assertEqual([app["path"].lower() for app in mail["stats"]["apps"]], [PROGRAMS[4402].lower()])
        self.assertEqual(mail["breakdownCounts"]["remotePorts"], 1)


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
