"""Application metadata with the real quillhost, quilldrv and quillsvc: a mingw-built program with version and
icon resources opens a connection, the service registers it, its metadata worker resolves the program's name,
publisher and icon, and the UI pipe serves the application record and the icon as a data URL, which chromium
renders (the screenshot is kept in the build tree, tests/e2e/artifacts/app_metadata). Icon tokens that could
name a path are refused.

Usage: test_app_metadata.py <build dir> [unittest options]
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
PROGRAM = "C:\\Apps\\tallowview.exe"
PID = 4601


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["volumes"] = [{"letter": "C", "folders": ["ProgramData", "Apps"]}]
    machine["users"] = [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}]
    machine["processes"] = [{"processId": PID, "image": PROGRAM, "user": "alice", "groups": ["S-1-5-32-545"]}]
    return machine


def png_chunks(data):
    """(kind, body) of every chunk, each CRC checked; raises on damage."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC of {kind}")
        chunks.append((kind, body))
        at += 12 + length
    return chunks


class AppMetadata(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)
        fixture = os.path.join(BUILD_DIR, "quillmarrow-platform", "tests", "pe_fixtures", "english.exe")
        shutil.copy2(fixture, os.path.join(self.machine.root, "C", "Apps", "tallowview.exe"))
        self.service.start()

    def request(self, client, method, params=""):
        return client.request(method, params).envelope

    def resolved_app(self, client):
        """The program's application record once the worker gave it its icon."""
        deadline, apps = time.monotonic() + 30, []
        while time.monotonic() < deadline:
            self.request(client, "realtime.snapshot")  # registers the driver's new applications
            reply = self.request(client, "apps.list")
            self.assertTrue(reply.success, reply.message)
            apps = json.loads(reply.message)["apps"]
            for app in apps:
                if app["path"].lower() == PROGRAM.lower() and app["iconToken"].startswith("app:"):
                    return app
            time.sleep(0.3)
        self.fail(f"the program was not resolved; applications: {apps}; " + self.service.logs())

    def test_program_name_and_icon_through_the_pipe(self):
        reply = self.host.connection(PID, "connect", timeout_ms=20000, localAddress="192.168.1.10", localPort=50100,
                                     remoteAddress="198.51.100.7", remotePort=443)
        self.assertEqual(reply["outcome"], "permitted", reply)
        with ui_client(self.machine, self.relay, self.service) as client:
            app = self.resolved_app(client)
            self.assertEqual((app["name"], app["companyName"], app["fileVersion"], app["appType"], app["metadataStatus"]),
                             ("Tallow Viewer", "Tallowmere Ltd", "1.2.3.4", "win32", "resolved"))
            detail = json.loads(self.request(client, "apps.get_detail", json.dumps({"appId": app["appId"]})).message)
            self.assertEqual([m["appId"] for m in detail["members"]], [app["appId"]])
            self.assertIn("firewallPolicy", detail)

            icon = self.request(client, "apps.get_icon", json.dumps({"iconToken": app["iconToken"], "size": 32}))
            self.assertTrue(icon.success, icon.message)
            prefix = "data:image/png;base64,"
            self.assertTrue(icon.message.startswith(prefix), icon.message[:60])
            png = base64.b64decode(icon.message[len(prefix):], validate=True)
            chunks = png_chunks(png)
            self.assertEqual(chunks[0][0], b"IHDR")
            self.assertEqual(struct.unpack(">II", chunks[0][1][:8]), (32, 32))
            zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))

            store = self.request(client, "apps.get_icon", json.dumps({"iconToken": "default:store", "size": 8}))
            self.assertTrue(store.message.startswith("data:image/svg+xml;base64,"))
            for token in ["..", "app:1:1/..", "a\\b", "/", "\\", "app:1:", "APP:1:2", ""]:
                refused = self.request(client, "apps.get_icon", json.dumps({"iconToken": token}))
                self.assertEqual((refused.success, refused.message), (False, "Invalid icon token."), token)

            port = self.request(client, "realtime.get_port_service", json.dumps({"protocol": 6, "port": 443}))
            self.assertEqual(json.loads(port.message)["name"], "https")
            bad_port = self.request(client, "realtime.get_port_service", json.dumps({"protocol": 256, "port": 1}))
            self.assertEqual((bad_port.success, bad_port.message),
                             (False, "protocol and port are required and must be valid IP protocol and port numbers."))
        self.screenshot(icon.message, app["name"])

    def screenshot(self, data_url, name):
        """What the desktop program's page would show: the icon the service sent, rendered by chromium."""
        browser = shutil.which("chromium")
        if browser is None:
            self.fail("chromium is not installed")
        artifacts = os.path.join(BUILD_DIR, "tests", "e2e", "artifacts", "app_metadata")
        os.makedirs(artifacts, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "icon.html")
            with open(page, "w") as f:
                f.write(f'<html><body style="margin:16px;font:16px sans-serif;background:#fff">'
                        f'<img src="{data_url}" width="64" height="64" style="image-rendering:pixelated">'
                        f'<img src="{data_url}" width="32" height="32"> {name}</body></html>')
            shot = os.path.join(artifacts, "app_icon.png")
            subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={work}/profile",
                            "--hide-scrollbars", "--window-size=320,240", f"--screenshot={shot}", "file://" + page],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertGreater(os.path.getsize(shot), 0)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
