"""The browser road from a real browser: Debian's chromium, headless, with a small unpacked test extension
that speaks native messaging to quillbrowserhost (installed and signed where the service expects it, named by
a native-messaging host manifest in the browser's fresh profile). The extension's service worker sends one
batch and posts the host's reply to a loopback HTTP listener of this test; the observation lands in the
service's address metadata.

Usage: test_browser_extension.py <build dir> [unittest options]
"""

import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from native_messaging import BROWSER_HOST, LOCAL_APP_DATA, browser_host_program
from quillhost_client import INSTALL_FOLDER, service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CHROMIUM = "/usr/bin/chromium"
HOST_NAME = "com.tallowmere.quillmarrow.test"
CONFIG = "appFirewallEnabled: false\nbrowserConnectorEnabled: true\n"
WORKER = """
const batch = {type: "quillmarrow.browserObservations", browserFamily: "chromium", observations: [
  {hostname: "extension.example.test", ip: "198.51.100.60", scheme: "https", resourceType: "main_frame",
   observedTimeUnixMs: Date.now()}]};
chrome.runtime.sendNativeMessage("%(host)s", batch, (reply) => {
  const body = reply === undefined ? {lastError: String(chrome.runtime.lastError && chrome.runtime.lastError.message)}
                                   : reply;
  fetch("http://127.0.0.1:%(port)d/reply", {method: "POST", body: JSON.stringify(body)});
});
"""


class ReplyListener:
    """A loopback HTTP listener that keeps the first body posted to it."""

    def __init__(self):
        self.body = None
        self.received = threading.Event()
        listener = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                listener.body = self.rfile.read(int(self.headers["Content-Length"]))
                self.send_response(204)
                self.end_headers()
                listener.received.set()

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_extension(folder, port):
    """An unpacked extension whose id follows from a fresh key; returns the id."""
    key = subprocess.run(["openssl", "genrsa", "2048"], check=True, capture_output=True).stdout
    public = subprocess.run(["openssl", "rsa", "-pubout", "-outform", "DER"], input=key, check=True,
                            capture_output=True).stdout
    extension_id = "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(public).hexdigest()[:32])
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"manifest_version": 3, "name": "Quillmarrow native messaging test", "version": "1.0",
                   "key": base64.b64encode(public).decode(), "permissions": ["nativeMessaging"],
                   "background": {"service_worker": "worker.js"}}, f)
    with open(os.path.join(folder, "worker.js"), "w") as f:
        f.write(WORKER % {"host": HOST_NAME, "port": port})
    return extension_id


class BrowserExtension(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, service_scenario(BUILD_DIR), CONFIG,
                           [(browser_host_program(BUILD_DIR), BROWSER_HOST)])
        self.service.start()
        self.service.wait_for_log("Browser host pipe server starting")
        self.work = tempfile.mkdtemp(prefix="quill-chromium-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def start_chromium(self, extension, profile):
        env = dict(os.environ, QUILL_ROOT=self.machine.root, QUILL_HOST_SOCKET=self.machine.socket_path,
                   LOCALAPPDATA=LOCAL_APP_DATA)
        log = open(os.path.join(self.work, "chromium.log"), "wb")
        self.addCleanup(log.close)
        browser = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                                    "--disable-background-networking", "--disable-component-update", "--no-first-run",
                                    f"--user-data-dir={profile}", f"--load-extension={extension}", "about:blank"],
                                   env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        def stop():
            # The browser's own process group: its zygote, renderers and the host it started.
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            browser.wait()
        self.addCleanup(stop)
        return browser

    def test_an_extension_batch_reaches_the_address_metadata(self):
        listener = ReplyListener()
        self.addCleanup(listener.close)
        extension = os.path.join(self.work, "extension")
        extension_id = make_extension(extension, listener.port)
        profile = os.path.join(self.work, "profile")
        os.makedirs(os.path.join(profile, "NativeMessagingHosts"))
        with open(os.path.join(profile, "NativeMessagingHosts", HOST_NAME + ".json"), "w") as f:
            json.dump({"name": HOST_NAME, "description": "Quillmarrow browser host", "type": "stdio",
                       "path": os.path.join(self.machine.root, INSTALL_FOLDER, BROWSER_HOST),
                       "allowed_origins": [f"chrome-extension://{extension_id}/"]}, f)
        self.start_chromium(extension, profile)
        if not listener.received.wait(60):
            with open(os.path.join(self.work, "chromium.log"), "rb") as f:
                raise AssertionError("no reply from the extension; chromium's log ends:\n"
                                     + f.read()[-3000:].decode("utf-8", "replace") + self.service.logs())
        reply = json.loads(listener.body)
        self.assertEqual({k: reply.get(k) for k in ("ok", "received", "stored", "browserDomainAddedCount")},
                         {"ok": True, "received": 1, "stored": 1, "browserDomainAddedCount": 1}, reply)
        with ui_client(self.machine, self.relay, self.service) as client:
            names = json.loads(client.request("dns.lookup_ip_names",
                                              '{"items":[{"ip":"198.51.100.60"}]}').envelope.message)
            self.assertEqual([(n["name"], n["source"]) for n in names["items"][0]["names"]],
                             [("extension.example.test", "browser")])


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
