"""The realtime snapshot with the real quillhost, quilldrv and quillsvc: the
bytes three programs sent over both zones, one connection of them without
an image the driver could name, come back from "realtime.snapshot" through
the UI pipe, per zone, per program and per connection, each program row
tagged with its database ids (the nameless one's under the placeholder
"Unknown application"); "realtime.reset" zeroes them.

The chunks are read with a decoder of their own, written from the chunk
layout: an 80-byte header, then rows of 168 bytes (two database ids and the
driver's 152-byte row).

Usage: test_realtime_snapshot.py <build dir> [unittest options]
"""

import collections
import contextlib
import json
import os
import socket
import sqlite3
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
USER = "alice"
# Bytes are the point here: every program's connections go through without an ask.
CONFIG = "appFirewallEnabled: false\n"
LOCAL, INTERNET, BOTH = 0, 1, 2
APPLICATION_VIEW, CONNECTION_VIEW = 2, 4

PROGRAMS = {4501: "C:\\Apps\\browser.exe", 4502: "C:\\Apps\\mail.exe", 4503: "C:\\Apps\\backup.exe"}
# The program the driver sees for a connection without an image path.
NAMELESS = "nameless"
PLACEHOLDER_PATH = "unknown application"
# (program, remote address, remote port, zone of the remote address); the browser uses both zones.
CONNECTIONS = [
    (4501, "198.51.100.7", 443, INTERNET),
    (4501, "192.168.1.20", 445, LOCAL),
    (4502, "203.0.113.9", 993, INTERNET),
    (4503, "192.168.1.30", 8080, LOCAL),
    (4503, "203.0.113.50", 443, INTERNET),  # without an image path
]
WITHOUT_IMAGE = {4}
# Per connection: ((inbound size, count), (outbound size, count)).
PACKETS = [((1460, 20), (517, 3)), ((1200, 5), (64, 9)), ((900, 7), (1400, 11)), ((333, 4), (1500, 30)),
           ((700, 6), (90, 2))]

HEADER = struct.Struct("<4sIIIIIII q QQQQ II")
ROW = struct.Struct("<qq Q IIIIIIIIII 16s16s QQ QQ QQ QQ Q")
Header = collections.namedtuple("Header", "magic version headerSize rowSize rowCount totalRows firstRow viewKind "
                                          "token driverStartTime resetGeneration lastResetTime snapshotTime zone "
                                          "reserved")
Row = collections.namedtuple("Row", "appIdentityId appId id driverAppId flags active processId rowKind direction "
                                    "protocol ipVersion localPort remotePort localAddress remoteAddress "
                                    "totalIn totalOut rateIn rateOut rateTimeIn rateTimeOut lastByteIn lastByteOut "
                                    "firstSeen")
assert HEADER.size == 80 and ROW.size == 168


def decode_chunk(data):
    header = Header(*HEADER.unpack_from(data, 0))
    assert header.magic == b"QMRT" and header.version == 1, header
    assert (header.headerSize, header.rowSize) == (80, 168), header
    assert len(data) == 80 + header.rowCount * 168, (len(data), header)
    rows = [Row(*ROW.unpack_from(data, 80 + i * 168)) for i in range(header.rowCount)]
    return header, rows


def expected_totals():
    """Per connection index, per (program, zone) and per zone: (inbound, outbound)."""
    per_connection, per_app, per_zone = {}, collections.Counter(), collections.Counter()
    for index, ((in_size, in_count), (out_size, out_count)) in enumerate(PACKETS):
        pid, _, _, zone = CONNECTIONS[index]
        pid = NAMELESS if index in WITHOUT_IMAGE else pid
        totals = (in_size * in_count, out_size * out_count)
        per_connection[index] = totals
        for key in ((pid, zone, 0), (pid, zone, 1)):
            per_app[key] += totals[key[2]]
        per_zone[(zone, 0)] += totals[0]
        per_zone[(zone, 1)] += totals[1]
    return (per_connection,
            {(pid, zone): (per_app[(pid, zone, 0)], per_app[(pid, zone, 1)]) for pid, zone, _ in per_app},
            {zone: (per_zone[(zone, 0)], per_zone[(zone, 1)]) for zone in (LOCAL, INTERNET)})


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                            for pid, image in PROGRAMS.items()]
    return machine


class RealtimeSnapshot(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)
        self.service.start()
        self.ui = self.enterContext(ui_client(self.machine, self.relay, self.service))

    def traffic(self):
        connection_ids = {}
        for index, (pid, remote, port, _) in enumerate(CONNECTIONS):
            reply = self.host.connection(pid, "connect", timeout_ms=20000, localAddress="192.168.1.10",
                                         localPort=50001 + index, remoteAddress=remote, remotePort=port,
                                         withoutImagePath=index in WITHOUT_IMAGE)
            self.assertEqual(reply["outcome"], "permitted", reply)
            connection_ids[index] = reply["connectionId"]
        for index, sizes in enumerate(PACKETS):
            for direction, (size, count) in zip(("inbound", "outbound"), sizes):
                self.assertEqual(self.host.packet(connection_ids[index], direction, size, count=count)["sent"], count)

    def call(self, method, params):
        frame = self.ui.request(method, json.dumps(params))
        self.assertTrue(frame.envelope.success, f"{method}: {frame.envelope.message}; {self.service.logs()}")
        return frame

    def snapshot(self, **selection):
        """Every chunk of one snapshot, read page by page: the first header and all rows."""
        first, rows = decode_chunk(self.call("realtime.snapshot", selection).raw)
        self.assertEqual(first.firstRow, 0)
        self.assertGreater(first.token, 0)
        while len(rows) < first.totalRows:
            header, more = decode_chunk(self.call("realtime.snapshot", {"token": first.token,
                                                                          "offset": len(rows)}).raw)
            self.assertEqual(header.firstRow, len(rows))
            self.assertEqual(header[7:], first[7:])  # viewKind onwards is the same in every chunk
            self.assertTrue(more)
            rows += more
        self.assertEqual(len(rows), first.totalRows)
        return first, rows

    def app_paths(self):
        with contextlib.closing(sqlite3.connect(f"file:{self.database_path}?mode=ro", uri=True)) as db:
            return {app_id: (path.lower(), identity)
                    for app_id, path, identity in db.execute("SELECT id, path, appIdentityId FROM apps")}

    def program_of(self, row, apps):
        """The scenario's process id of a row's program, by its database ids."""
        self.assertIn(row.appId, apps, row)
        path, identity = apps[row.appId]
        self.assertEqual(row.appIdentityId, identity, row)
        return dict({image.lower(): pid for pid, image in PROGRAMS.items()}, **{PLACEHOLDER_PATH: NAMELESS})[path]

    def per_zone_and_program(self, rows):
        """Global rows {zone: (in, out)} and program rows {(pid, zone): (in, out)} of an application view of
        both zones, whose rows come zone by zone behind each zone's global row."""
        apps = self.app_paths()
        globals_, programs, zone = {}, {}, None
        for row in rows:
            if row.rowKind == 1:
                self.assertEqual((row.appId, row.appIdentityId), (0, 0), row)
                zone = row.id - 1
                globals_[zone] = (row.totalIn, row.totalOut)
            else:
                self.assertEqual(row.rowKind, 2, row)
                if (row.totalIn, row.totalOut) != (0, 0):
                    programs[(self.program_of(row, apps), zone)] = (row.totalIn, row.totalOut)
        return globals_, programs

    def test_totals_per_zone_program_and_connection_then_reset(self):
        self.traffic()
        per_connection, per_app, per_zone = expected_totals()

        header, rows = self.snapshot(zone=BOTH)
        self.assertEqual((header.viewKind, header.zone, header.reserved), (APPLICATION_VIEW, BOTH, 0))
        self.assertEqual([row.id for row in rows if row.rowKind == 1], [1, 2])  # local network first
        self.assertEqual(self.per_zone_and_program(rows), (per_zone, per_app))
        # It fitted one page, which ended it.
        frame = self.ui.request("realtime.snapshot", json.dumps({"token": header.token, "offset": 0}))
        self.assertEqual((frame.envelope.success, frame.envelope.message),
                         (False, "Realtime snapshot expired. Refresh to try again."))

        header, rows = self.snapshot(zone=BOTH, connections=True)
        self.assertEqual(header.viewKind, CONNECTION_VIEW)
        apps = self.app_paths()
        endpoints = {(NAMELESS if index in WITHOUT_IMAGE else pid, socket.inet_aton(remote), port): index
                     for index, (pid, remote, port, _) in enumerate(CONNECTIONS)}
        flows = {endpoints.get((self.program_of(row, apps), row.remoteAddress[:4], row.remotePort), row):
                 (row.totalIn, row.totalOut) for row in rows}
        self.assertEqual(flows, per_connection)

        # One program's connections only, through its identity.
        browser = next(row for row in rows if self.program_of(row, apps) == 4501)
        _, rows = self.snapshot(zone=BOTH, appIdentityId=browser.appIdentityId)
        self.assertEqual(sorted((row.totalIn, row.totalOut) for row in rows),
                         sorted(per_connection[index] for index in (0, 1)))

        before = header.resetGeneration
        self.assertEqual(self.call("realtime.reset", {}).envelope.message, "")
        header, rows = self.snapshot(zone=BOTH)
        self.assertEqual(header.resetGeneration, before + 1)
        self.assertEqual([(row.totalIn, row.totalOut) for row in rows if (row.totalIn, row.totalOut) != (0, 0)], [])


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
