"""Traffic frames with the real quillhost, quilldrv and quillsvc: bytes sent
on the connections of two programs over both zones come back through the UI
pipe in "overview.get_traffic_snapshot" and "realtime.chart" as per-second
samples of each zone and direction, read by a decoder written from the
frame's table; a reader that names its newest second gets only the seconds
after it; the connection-chart switch is saved and reaches the driver.

The machine runs on a manual clock, so the seconds the packets fall into
are known: the driver answers only whole seconds, the clock is moved past
them before each read.

Usage: test_traffic_charts.py <build dir> [unittest options]
"""

import contextlib
import json
import os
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
CONFIG = "appFirewallEnabled: false\n"
LOCAL, INTERNET = 0, 1

# magic, version, headerSize, seriesCount, totalSize, flags, sampleCount, constant, reserved,
# serverTimeUnixMs, firstSecond, localInRate, localOutRate, internetInRate, internetOutRate
FRAME_HEADER = struct.Struct("<4sIHHIIIIIqqQQQQ")
HAS_WINDOW, WINDOW_RESET = 0x1, 0x2

PROGRAMS = {4501: "C:\\Apps\\browser.exe", 4502: "C:\\Apps\\sync.exe"}
# (program, remote address, remote port, zone of the remote address)
CONNECTIONS = [
    (4501, "198.51.100.7", 443, INTERNET),
    (4501, "192.168.1.20", 445, LOCAL),
    (4502, "203.0.113.9", 993, INTERNET),
    (4502, "192.168.1.30", 8080, LOCAL),
]
# Per connection: ((inbound size, count), (outbound size, count)).
FIRST_PACKETS = [((1460, 20), (517, 3)), ((1200, 5), (64, 9)), ((900, 7), (1400, 11)), ((333, 4), (1500, 30))]
LATER_PACKETS = [((100, 2), (200, 1)), ((1460, 3), (40, 2)), ((77, 1), (1500, 6)), ((512, 8), (128, 5))]


def decode_frame(raw):
    """The frame's header fields and its four series, as the desktop program reads them."""
    if len(raw) < FRAME_HEADER.size:
        raise AssertionError(f"a frame of {len(raw)} bytes")
    fields = FRAME_HEADER.unpack_from(raw)
    (magic, version, header_size, series_count, total_size, flags, count, constant, reserved,
     server_ms, first_second, *rates) = fields
    if (magic, version, header_size, series_count, constant, reserved) != (b"QMOV", 1, 80, 4, 1, 0):
        raise AssertionError(f"a frame header of {fields}")
    if total_size != len(raw) or total_size != 80 + 32 * count or count > 300:
        raise AssertionError(f"a frame of {len(raw)} bytes says totalSize {total_size}, {count} samples")
    samples = struct.unpack_from(f"<{4 * count}Q", raw, 80)
    series = [samples[s * count:(s + 1) * count] for s in range(4)]
    return {"flags": flags, "count": count, "firstSecond": first_second, "serverTimeUnixMs": server_ms,
            "rates": rates, "series": series}


def series_sums(frame):
    """[local in, local out, internet in, internet out] over the frame's seconds."""
    return [sum(values) for values in frame["series"]]


def expected_sums(packets, programs=PROGRAMS):
    """What `packets` add up to in the chart's series order, for the connections of `programs`."""
    sums = [0, 0, 0, 0]
    for (pid, _, _, zone), ((in_size, in_count), (out_size, out_count)) in zip(CONNECTIONS, packets):
        if pid in programs:
            sums[2 * zone] += in_size * in_count
            sums[2 * zone + 1] += out_size * out_count
    return sums


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["manualClock"] = True
    machine["users"] = [{"name": USER, "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": pid, "image": image, "user": USER, "groups": ["S-1-5-32-545"]}
                            for pid, image in PROGRAMS.items()]
    return machine


class TrafficCharts(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)
        self.connection_ids = {}
        # The driver first: the service registers the programs it already numbers at its start.
        self.host.start("quilldrv")
        self.connect_all()
        self.service.start()
        self.client = self.enterContext(ui_client(self.machine, self.relay, self.service))

    # --- the machine ---

    def connect_all(self):
        for index, (pid, remote, port, _) in enumerate(CONNECTIONS):
            reply = self.host.connection(pid, "connect", timeout_ms=20000, localAddress="192.168.1.10",
                                         localPort=50101 + index, remoteAddress=remote, remotePort=port)
            self.assertEqual(reply["outcome"], "permitted", reply)
            self.connection_ids[index] = reply["connectionId"]

    def send(self, packets):
        """The packets, all within the machine's current second, then the clock past that second."""
        for index, sizes in enumerate(packets):
            for direction, (size, count) in zip(("inbound", "outbound"), sizes):
                reply = self.host.packet(self.connection_ids[index], direction, size, count=count)
                self.assertEqual(reply["sent"], count, reply)
        self.host.advance_clock(2)

    # --- the service ---

    def ask(self, method, params):
        frame = self.client.request(method, json.dumps(params))
        self.assertTrue(frame.envelope.success, f"{method}: {frame.envelope.message}; {self.service.logs()}")
        return frame

    def traffic_frame(self, method, **params):
        frame = self.ask(method, params)
        self.assertEqual(frame.envelope.message, "")
        return decode_frame(frame.raw)

    def identity_of(self, image):
        with contextlib.closing(sqlite3.connect(f"file:{self.database_path}?mode=ro",
                                                uri=True)) as db:
            rows = db.execute("SELECT appIdentityId FROM apps WHERE lower(path) = ?", (image.lower(),)).fetchall()
        self.assertEqual(len(rows), 1, rows)
        return rows[0][0]

    # --- the cases ---

    def test_the_samples_add_up_to_the_bytes_sent_per_zone_and_direction_and_continue_after_the_newest(self):
        self.send(FIRST_PACKETS)
        browser = self.identity_of(PROGRAMS[4501])
        full = {
            "overview": self.traffic_frame("overview.get_traffic_snapshot"),
            "machine": self.traffic_frame("realtime.chart"),
            "browser": self.traffic_frame("realtime.chart", appIdentityId=browser),
        }
        expected = {"overview": expected_sums(FIRST_PACKETS), "machine": expected_sums(FIRST_PACKETS),
                    "browser": expected_sums(FIRST_PACKETS, {4501})}
        for name, frame in full.items():
            with self.subTest(name):
                self.assertEqual(frame["flags"], HAS_WINDOW | WINDOW_RESET)
                self.assertEqual(frame["count"], 300)
                self.assertEqual(series_sums(frame), expected[name])
        self.assertEqual(full["machine"]["rates"], [0, 0, 0, 0])
        newest = full["overview"]["firstSecond"] + full["overview"]["count"] - 1
        self.assertEqual(full["machine"]["firstSecond"], full["overview"]["firstSecond"])

        self.send(LATER_PACKETS)
        later = {
            "overview": self.traffic_frame("overview.get_traffic_snapshot", afterBucketSecond=newest),
            "machine": self.traffic_frame("realtime.chart", afterBucketSecond=newest),
            "browser": self.traffic_frame("realtime.chart", appIdentityId=browser, afterBucketSecond=newest),
        }
        expected = {"overview": expected_sums(LATER_PACKETS), "machine": expected_sums(LATER_PACKETS),
                    "browser": expected_sums(LATER_PACKETS, {4501})}
        for name, frame in later.items():
            with self.subTest(name):
                self.assertEqual(frame["flags"], HAS_WINDOW)
                self.assertEqual(frame["firstSecond"], newest + 1)
                self.assertEqual(frame["count"], 2)
                self.assertEqual(series_sums(frame), expected[name])

    def test_the_connection_chart_switch_is_saved_and_reaches_the_driver(self):
        self.assertEqual(self.ask("realtime.get_chart_settings", {}).envelope.message, '{"enabled":false}')
        self.assertEqual(self.host.driver_state()["chartMask"] & 0x8, 0)
        self.assertEqual(self.ask("realtime.set_chart_settings", {"enabled": True}).envelope.message,
                         '{"enabled":true}')
        with open(os.path.join(self.folder, "quillsvc-config.yaml")) as f:
            self.assertIn("cnnChartsEnabled: true\n", f.read())
        self.assertEqual(self.host.driver_state()["chartMask"] & 0x8, 0x8)
        self.assertEqual(self.ask("realtime.get_chart_settings", {}).envelope.message, '{"enabled":true}')
        refused = self.client.request("realtime.set_chart_settings", '{"enabled":"yes"}').envelope
        self.assertFalse(refused.success)
        self.assertEqual(refused.message, "enabled must be a boolean.")


def main():
    global BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
