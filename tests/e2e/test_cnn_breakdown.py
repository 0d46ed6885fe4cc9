"""The connection breakdown and identity report with the real quillhost, quilldrv and quillsvc: programs
of two users send and receive over both zones, the service is asked "stats.get_cnn_breakdown" for each
group and "stats.get_cnn_identity_report" for each user and a port through its UI pipe while part of the
traffic is still only in its connection tracker, then stopped, so that every byte is in cnnStats; the
answers must equal the sums of those rows, computed here with sqlite3.

The machine runs on a manual clock, as in test_traffic_statistics.py.

Usage: test_cnn_breakdown.py <build dir> [unittest options]
"""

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
USERS = {"alice": "S-1-5-21-1-2-3-1001", "bob": "S-1-5-21-1-2-3-1002"}
CONFIG = "appFirewallEnabled: false\n"
SWEPT = "Synchronized app stats with database; appCount="
FLUSHED = "Flushed pending stats during shutdown; appCount="
# Every stored bucket lies inside these bounds.
PERIOD = '"periodStart":1,"periodEndExclusive":4102444800'

PROGRAMS = {4401: ("C:\\Apps\\browser.exe", "alice"), 4402: ("C:\\Apps\\mail.exe", "bob"),
            4403: ("C:\\Apps\\remote.exe", "bob")}
# (program, kind, local port, remote address, remote port): out to both zones, and one accepted inbound.
CONNECTIONS = [
    (4401, "connect", 50001, "198.51.100.7", 443),
    (4401, "connect", 50002, "192.168.1.20", 445),
    (4402, "connect", 50003, "203.0.113.9", 993),
    (4402, "connect", 50004, "198.51.100.7", 443),
    (4403, "accept", 3389, "198.51.100.50", 61000),
]
# Per connection: ((inbound size, count), (outbound size, count)) before and after the sweep.
FIRST_PACKETS = [((1460, 20), (517, 3)), ((1200, 5), (64, 9)), ((900, 7), (1400, 11)), ((10, 1), (20, 1)),
                 ((333, 4), (1500, 30))]
LATER_PACKETS = [((100, 2), (200, 1)), ((1460, 3), (40, 2)), ((77, 1), (1500, 6)), ((0, 0), (0, 0)),
                 ((512, 8), (128, 5))]
PROTOCOL_KEYS = {1: "icmp", 6: "tcp", 17: "udp", 58: "icmpv6"}


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["manualClock"] = True
    machine["users"] = [{"name": name, "sid": sid} for name, sid in USERS.items()]
    machine["processes"] = [{"processId": pid, "image": image, "user": user, "groups": ["S-1-5-32-545"]}
                            for pid, (image, user) in PROGRAMS.items()]
    return machine


def address_text(family, blob):
    return socket.inet_ntop(socket.AF_INET if family == 4 else socket.AF_INET6, bytes(blob))


class CnnBreakdown(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)
        self.connection_ids = {}

    # --- the service ---

    def ask(self, requests, method="stats.get_cnn_breakdown"):
        """The `method` replies to `requests` (parameter texts), over one session."""
        with ui_client(self.machine, self.relay, self.service) as client:
            replies = [client.request(method, params).envelope for params in requests]
        for reply in replies:
            self.assertTrue(reply.success, reply.message)
        return [json.loads(reply.message) for reply in replies]

    # --- the machine ---

    def connect_all(self):
        for index, (pid, kind, local_port, remote, remote_port) in enumerate(CONNECTIONS):
            reply = self.host.connection(pid, kind, timeout_ms=20000, localAddress="192.168.1.10",
                                         localPort=local_port, remoteAddress=remote, remotePort=remote_port)
            self.assertEqual(reply["outcome"], "permitted", reply)
            self.connection_ids[index] = reply["connectionId"]

    def send(self, packets):
        for index, sizes in enumerate(packets):
            for direction, (size, count) in zip(("inbound", "outbound"), sizes):
                if count:
                    self.assertEqual(self.host.packet(self.connection_ids[index], direction, size, count=count)["sent"],
                                     count)

    # --- the database ---

    def sums(self, key_sql, where="1"):
        """{key: [received, sent]} over the cnnStats rows with bytes, grouped by `key_sql`'s columns."""
        with contextlib.closing(sqlite3.connect(f"file:{self.database_path}?mode=ro", uri=True)) as db:
            rows = db.execute(f"SELECT {key_sql}, SUM(inboundBytes), SUM(outboundBytes) FROM cnnStats "
                              f"WHERE (inboundBytes > 0 OR outboundBytes > 0) AND {where} GROUP BY {key_sql}").fetchall()
        return rows

    def expected(self):
        """Each group's {key: (received, sent)} as the breakdown must list it."""
        by = {}
        by["remoteIps"] = {address_text(family, blob): (r, s)
                           for family, blob, r, s in self.sums("addressFamily, remoteAddr")}
        by["remotePorts"] = {f"{PROTOCOL_KEYS.get(p, f'proto{p}')}:{port}": (r, s)
                             for p, port, r, s in self.sums("protocol, remotePort", "direction = 1")}
        by["localPorts"] = {f"{PROTOCOL_KEYS.get(p, f'proto{p}')}:{port}": (r, s)
                            for p, port, r, s in self.sums("protocol, localPort", "direction = 0")}
        by["protocols"] = {str(p): (r, s) for p, r, s in self.sums("protocol")}
        by["users"] = {sid or "<none>": (r, s) for sid, r, s in self.sums("COALESCE(userSid, '')")}
        internet = {f"{PROTOCOL_KEYS.get(p, f'proto{p}')}:{port}": (r, s)
                    for p, port, r, s in self.sums("protocol, remotePort", "direction = 1 AND zone = 1")}
        return by, internet

    def identities(self, where):
        """{identity: (received, sent, connections)} of the cnnStats rows with bytes that `where` selects,
        one identity per application, user, direction, zone, kind, addresses and service port."""
        key_sql = ("appIdentityId, COALESCE(userSid, ''), direction, zone, kind, addressFamily, protocol, "
                   "localAddr, remoteAddr, CASE WHEN direction = 1 THEN remotePort ELSE localPort END")
        with contextlib.closing(sqlite3.connect(f"file:{self.database_path}?mode=ro", uri=True)) as db:
            rows = db.execute(
                f"SELECT {key_sql}, SUM(inboundBytes), SUM(outboundBytes), "
                "COUNT(DISTINCT CASE WHEN drvFlowId > 0 THEN drvFlowId END) + "
                "SUM(CASE WHEN drvFlowId IS NULL OR drvFlowId <= 0 THEN 1 ELSE 0 END) FROM cnnStats "
                f"WHERE (inboundBytes > 0 OR outboundBytes > 0) AND {where} GROUP BY {key_sql}").fetchall()
        return {(app, sid, direction, zone, kind, family, protocol, address_text(family, local),
                 address_text(family, remote), port): (received, sent, connections)
                for app, sid, direction, zone, kind, family, protocol, local, remote, port, received, sent, connections
                in rows}

    @staticmethod
    def identity_of(row):
        return (row["appIdentityId"], row["userSid"], row["direction"], row["zone"], row["kind"],
                row["addressFamily"], row["protocol"], row["localAddress"], row["remoteAddress"], row["port"])

    # --- the case ---

    def test_every_group_equals_the_sums_of_the_stored_connection_rows(self):
        clock_to_before_sweep(self.machine)
        self.service.start()
        self.connect_all()
        self.send(FIRST_PACKETS)
        self.host.advance_clock(3)
        self.service.wait_for_log(SWEPT)
        self.send(LATER_PACKETS)
        # A second on, the request folds the later bytes in from the driver itself.
        self.host.advance_clock(1)

        groups = ["remoteIps", "remotePorts", "localPorts", "protocols", "users"]
        requests = [f'{{{PERIOD},"zone":"all","breakdown":"{group}","limit":500}}' for group in groups]
        requests.append(f'{{{PERIOD},"breakdown":"remotePorts"}}')  # the internet by default
        requests.append(f'{{{PERIOD},"zone":"all","breakdown":"remoteIps","mode":"sent","offset":1,"limit":2}}')
        replies = self.ask(requests)
        identity_requests = [f'{{{PERIOD},"zone":"all","filter":{{"userSid":"{sid}"}},"limit":500}}'
                             for sid in USERS.values()]
        identity_requests.append(f'{{{PERIOD},"filter":{{"remotePort":443,"protocol":6}},"sortBy":"app",'
                                 '"sortDirection":"asc"}')  # the internet by default
        identity_replies = self.ask(identity_requests, "stats.get_cnn_identity_report")
        self.service.stop()
        self.assertIn(FLUSHED, self.service.log())

        by, internet = self.expected()
        self.assertEqual(set(by["users"]), set(USERS.values()))
        self.assertIn("tcp:443", by["remotePorts"])
        self.assertIn("tcp:3389", by["localPorts"])
        cases = [(group, "all", reply, by[group]) for group, reply in zip(groups, replies)]
        cases.append(("remotePorts", "internet", replies[5], internet))
        for group, zone, reply, want in cases:
            with self.subTest(group=group, zone=zone):
                got = {row["key"]: (row["receivedBytes"], row["sentBytes"]) for row in reply["rows"]}
                self.assertEqual(reply["breakdown"], group)
                self.assertEqual(reply["totalCount"], len(want))
                self.assertEqual(got, want, self.service.logs())
                totals = [row["receivedBytes"] + row["sentBytes"] for row in reply["rows"]]
                self.assertEqual(totals, sorted(totals, reverse=True))

        page = replies[6]
        by_sent = sorted(by["remoteIps"].items(), key=lambda item: (-item[1][1], item[0]))
        self.assertEqual(page["totalCount"], len(by_sent))
        self.assertEqual([row["key"] for row in page["rows"]], [key for key, _ in by_sent[1:3]])

        identity_cases = [(f"userSid {sid}", reply, self.identities(f"userSid = '{sid}'"))
                          for sid, reply in zip(USERS.values(), identity_replies)]
        identity_cases.append(("remotePort 443", identity_replies[-1],
                               self.identities("direction = 1 AND zone = 1 AND protocol = 6 AND remotePort = 443")))
        for what, reply, want in identity_cases:
            with self.subTest(identities=what):
                got = {self.identity_of(row): (row["receivedBytes"], row["sentBytes"], row["connectionCount"])
                       for row in reply["rows"]}
                self.assertTrue(want)
                self.assertEqual(reply["totalCount"], len(want))
                self.assertEqual(got, want, self.service.logs())
        ports = identity_replies[-1]
        self.assertEqual(ports["filter"], {"remotePort": 443, "protocol": 6})
        self.assertEqual(ports["zone"], "internet")
        names = [row["name"] for row in ports["rows"]]
        self.assertEqual(names, sorted(names))
        self.assertEqual(set(names), {"browser.exe", "mail.exe"})
        self.assertEqual({(row["portServiceName"], row["portServiceTransport"]) for row in ports["rows"]},
                         {("https", "tcp")})

        # The port rows are named from the IANA registry.
        labels = {row["key"]: row["label"] for row in replies[1]["rows"] + replies[2]["rows"]}
        self.assertEqual(labels["tcp:443"], "https (443)")
        self.assertEqual(labels["tcp:3389"], "ms-wbt-server (3389)")


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
