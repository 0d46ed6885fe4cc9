"""Devices, the router's keys and the Overview's observations in the real product: quillui under Xvfb against the
real quillsvc and quilldrv under quillhost, a test machine on its manual clock. Its network (interface 7,
192.168.7.10/28) holds the router 192.168.7.1, whose ports 22 and 443 quillhost bridges to an sshd and an openssl
s_server on loopback (started here, stopped by their pid), and a NAS 192.168.7.5 that names itself through NetAPI;
a program listens on TCP 3389.

By pointer clicks: "Scan network" lists both devices, the NAS by its name, and the NAS's dialog shows its services.
Router monitoring is switched on in Settings; once the clock passed the settling time and the confirmation, the
Remembered routers page shows "Key confirmed". sshd comes back with another key; two "Check now" clicks 30 s apart
on the machine clock confirm it, and "Accept expected change" makes it the remembered key, which the service's
"router.status" (read by a pipe client of the test's own at the end) shows. The Overview shows the router's SSH check
and the 3389 listener under "This computer". The road runs in English and in Arabic (right to left); screenshots in
<build>/test-artifacts/desktop_devices/.

Usage: test_desktop_devices.py <build dir> [unittest options]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from desktop_fixture import (PagePointer, accent_pixels, artifact_folder, by_text, request_in_quillui_place,  # noqa: E402
                             start_inspected_quillui, start_product)
from router_peers import SshPeer, TlsPeer  # noqa: E402

BUILD_DIR = None
STRINGS = os.path.join(HERE, "..", "..", "quillmarrow-ui", "frontend", "strings")
CONFIG = "appFirewallEnabled: false\n"
ROUTER, ROUTER_MAC = "192.168.7.1", "aa:bb:cc:00:11:22"
NAS, NAS_MAC, NAS_NAME = "192.168.7.5", "00:11:32:0a:a0:05", "OFFICE-NAS"
OWN = "192.168.7.10"
REMOTE_DESKTOP = 4701
MACHINE_CLOCK_START = 1767225600  # where a manual machine clock starts: 2026-01-01
HOLD_OFF_SECONDS = 30  # the settling time after a network change, and the shortest confirmation
ROUTER_CLOCK_LEAD = 120  # more than the router checks move the machine clock on: 30 + 30 + 1 + 29 + 1 s
ADAPTER = {"ifIndex": 7, "luid": 1688849860263936, "name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
           "friendlyName": "Ethernet", "ifType": 6, "operStatus": 1,
           "unicast": [{"address": OWN, "prefixLength": 28}], "gateways": [{"address": ROUTER}]}
ROUTES = [{"interfaceIndex": 7, "family": 4, "destination": "0.0.0.0", "prefixLength": 0, "nextHop": ROUTER,
           "metric": 25},
          {"interfaceIndex": 7, "family": 4, "destination": "192.168.7.0", "prefixLength": 28, "nextHop": "0.0.0.0",
           "metric": 256}]
NEIGHBORS = [{"interfaceIndex": 7, "family": 4, "address": ROUTER, "mac": ROUTER_MAC, "state": 5},
             {"interfaceIndex": 7, "family": 4, "address": NAS, "mac": NAS_MAC, "state": 5}]
# The system locale quillui starts in and the page's direction there.
LANGUAGES = {"en": ({"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}, "ltr"),
             "ar": ({"LANG": "ar_EG.UTF-8", "LC_ALL": "ar_EG.UTF-8"}, "rtl")}
DIALOG = "document.querySelector('[role=dialog]')"
SSH_ENDPOINT = ("[...document.querySelectorAll('[data-testid=router-endpoint]')]"
                ".find((e) => e.querySelector('button .font-mono').textContent.startsWith('SSH'))")


def english_strings():
    with open(os.path.join(STRINGS, "en.json"), encoding="utf-8") as f:
        tree = json.load(f)
    flat = {}

    def walk(node, prefix):
        for key, value in node.items():
            if isinstance(value, dict):
                walk(value, f"{prefix}{key}.")
            else:
                flat[prefix + key] = value
    walk(tree, "")
    return flat


def strings_of(language):
    """The page's texts in `language` by key: its translations over the English ones."""
    texts = english_strings()
    if language != "en":
        with open(os.path.join(STRINGS, "translations.json"), encoding="utf-8") as f:
            texts.update({k: v for k, v in json.load(f).get(language, {}).items() if v})
    return texts


def scenario_fields(ssh_port, tls_port):
    return {
        "manualClock": True,
        "localNetwork": {"devices": [
            {"address": ROUTER, "interfaceIndex": 7, "tcp": [{"port": 22, "state": "bridged", "bridgePort": ssh_port},
                                                            {"port": 443, "state": "bridged",
                                                             "bridgePort": tls_port}]},
            {"address": NAS, "interfaceIndex": 7, "tcp": [{"port": 445, "state": "open"}],
             "netApi": {"serverName": NAS_NAME, "computerName": NAS_NAME, "comment": "Storage", "serverType": 4099,
                        "platformId": 500, "versionMajor": 6, "versionMinor": 1, "anonymous": True}}]},
        "routes": ROUTES, "neighbors": NEIGHBORS}


class DesktopDevices(unittest.TestCase):
    def start(self, language):
        env, direction = LANGUAGES[language]
        self.language, self.texts = language, strings_of(language)
        folder = tempfile.mkdtemp(prefix="quill-desktop-devices-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.ssh, self.tls = SshPeer(self, folder), TlsPeer(self, folder)
        self.ssh.start()
        self.tls.start()
        processes = [{"processId": REMOTE_DESKTOP, "image": "C:\\Apps\\remote.exe", "user": "alice",
                      "groups": ["S-1-5-32-545"]}]
        self.machine, self.image, self.service, self.desktop = start_product(
            self, BUILD_DIR, CONFIG, processes, scenario_fields(self.ssh.port, self.tls.port))
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_devices")
        self.host = self.service.host
        # The adapter is the machine's before the service reads its network.
        self.service.stop()
        self.host.set_adapters([ADAPTER])
        # The page dates what it sees on the real clock. The machine's starts two minutes behind it, as the
        # router checks move it on faster than real time, and a check dated ahead of the page counts as none.
        self.machine_time = MACHINE_CLOCK_START
        self.catch_up(lead=-ROUTER_CLOCK_LEAD)
        self.service.start()
        listened = self.host.connection(REMOTE_DESKTOP, "listen", timeout_ms=20000, localAddress=OWN,
                                        localPort=3389, interfaceIndex=7)
        self.assertEqual(listened["outcome"], "permitted", listened)
        start_inspected_quillui(self, env=env)
        self.page.wait_text(self.text("navigation.overview"))
        self.assertEqual(self.page.evaluate("document.documentElement.dir"), direction)
        self.pointer = PagePointer(self, self.page, self.desktop, self.desktop.visible_windows("Quillmarrow")[0])
        self.wait_for, self.click = self.pointer.wait_for, self.pointer.click

    # The vocabulary of the road.

    def text(self, key, **values):
        """The page's text of `key` with its "{{name}}" placeholders filled in."""
        return re.sub(r"\{\{\s*(\w+)\s*\}\}", lambda m: str(values[m.group(1)]), self.texts[key])

    def wait_served(self, script, what, timeout=30):
        """wait_for, with the service's log and a screenshot (failed-<language>.png) on failure."""
        try:
            self.wait_for(script, what, timeout)
        except AssertionError as error:
            self.desktop.screenshot(os.path.join(self.artifacts, f"failed-{self.language}.png"))
            lines = [line for line in self.service.log().splitlines() if "Released held" not in line]
            with open(self.ssh.log_path, encoding="utf-8", errors="replace") as f:
                sshd = f.read()[-3000:]
            raise AssertionError(f"{error}; the service's log ends:\n" + "\n".join(lines[-60:]) +
                                 f"\nsshd's log ends:\n{sshd}") from None

    def page_has(self, text):
        return f"document.body.innerText.includes({json.dumps(text)})"

    def screenshot(self, name):
        time.sleep(0.5)  # the compositor's next frames
        shot = self.desktop.screenshot(os.path.join(self.artifacts, f"{name}-{self.language}.png"))
        self.assertGreater(accent_pixels(shot), 50, f"{name}: the window is not painted")

    def nav(self, key):
        self.click(by_text("nav button", self.text(key)), f"the sidebar's {key}")

    def open_router_settings(self):
        self.nav("navigation.settings")
        self.click(by_text("[data-testid=settings-categories] button", self.text("settings.categories.router")),
                   "the Router category")
        self.wait_for("document.querySelector('[data-testid=settings-category][data-category=security-router]')",
                      "the Router category did not open")

    def close_dialog(self):
        self.click(by_text("[role=dialog] button", self.text("common.close")), "Close")
        self.wait_for(f"!{DIALOG}", "the dialog did not close")

    def probe_ended(self, closed):
        """Once sshd saw one more connection end than `closed`, the Router settings show no check waiting: the
        probe is recorded, so the clock may move on without cutting it short."""
        self.host.wait_for(lambda: self.ssh.closed() > closed, timeout=30, what="the ssh probe")
        waiting = re.escape(self.text("router.coverage", targets="\0", pending=0, unconfirmed="\0"))
        waiting = waiting.replace(re.escape("\0"), r"\d+")
        self.wait_served(f"new RegExp({json.dumps(waiting)}).test("
                         "document.querySelector('[data-testid=router-settings-status]').textContent)",
                         "the settings show checks waiting")

    def check_now(self):
        """A second on, so that the probes' ticks are newer than the last ones, then "Check now" and its probe."""
        closed = self.ssh.closed()
        self.advance(1)
        self.click(by_text("[data-testid=settings-category] button", self.text("router.checkNow")), "Check now")
        self.probe_ended(closed)

    def click_in_view(self, script, what):
        """A click on an element of a scrolling dialog, brought to the middle of its view first."""
        self.wait_for(script, f"{what} is not there")
        self.page.evaluate(f"({script}).scrollIntoView({{block: 'center'}})")
        time.sleep(0.3)  # the scroll's frames
        self.click(script, what)

    def open_ssh_endpoint(self):
        """The router opened from Remembered routers (its device's dialog), its SSH endpoint shown."""
        self.click(f"document.querySelector('[data-testid=router-row][data-mac=\"{ROUTER_MAC}\"] button:not([role])')",
                   "the router's row")
        self.wait_served(SSH_ENDPOINT, "the router's dialog has no SSH endpoint")
        if self.page.evaluate(f"{SSH_ENDPOINT}.querySelector('button').getAttribute('aria-expanded')") == "false":
            self.click_in_view(f"{SSH_ENDPOINT}.querySelector('button')", "the SSH endpoint")
        self.page.evaluate(f"{SSH_ENDPOINT}.scrollIntoView({{block: 'center'}})")

    def open_routers(self):
        """Remembered routers, from the open Router settings."""
        opener = by_text("[data-testid=settings-category] button",
                         self.text("router.rememberedRouters.open", count=1))
        self.wait_for(opener, "the settings do not count one remembered router")
        self.click(opener, "Open routers")
        self.wait_for("document.querySelector('[data-testid=routers-page]')", "Remembered routers did not open")
        self.wait_for(f"!{DIALOG}", "Settings stayed open")

    def close_router(self):
        """Escape: the router's device dialog (or its sheet, for a router without a device) closes."""
        subprocess.run(["xdotool", "key", "Escape"], check=True, env=dict(os.environ, DISPLAY=self.desktop.display))
        self.wait_for(f"!{DIALOG}", "the router's dialog did not close")

    def ssh_status(self):
        return self.page.evaluate(f"({SSH_ENDPOINT})?.dataset.status")

    def advance(self, seconds):
        self.host.advance_clock(seconds)
        self.machine_time += seconds

    def catch_up(self, lead=2):
        """The machine's clock moved to `lead` seconds past the real one (before it, when negative), if it is
        behind that."""
        behind = int(time.time()) + lead - self.machine_time
        if behind > 0:
            self.advance(behind)

    # The road.

    def scan_and_open_the_nas(self):
        self.nav("navigation.devices")
        self.catch_up()
        self.click(by_text("[data-testid=devices-page] button", self.text("devices.scan.start")), "Scan network")
        names = "[...document.querySelectorAll('[data-testid=device-name]')].map((e) => e.textContent)"
        self.wait_for(f"{names}.includes({json.dumps(NAS_NAME)})", f"the scan did not list {NAS_NAME}", timeout=90)
        self.wait_for("[...document.querySelectorAll('[data-testid=device-row]')]"
                      f".some((r) => r.textContent.includes({json.dumps(ROUTER)}))", "the router is not listed")
        self.wait_served(by_text("[data-testid=devices-page] button", self.text("devices.scan.start")),
                         "the scan did not end", timeout=60)
        self.screenshot("devices")

        self.click("[...document.querySelectorAll('[data-testid=device-row]')]"
                   f".find((r) => r.textContent.includes({json.dumps(NAS_NAME)}))", "the NAS's row")
        services = "document.querySelector('[role=dialog] [data-testid=device-services]')"
        self.wait_for(f"{services} && {services}.textContent.includes('445')", "the dialog lists no port 445")
        self.wait_for("document.querySelector('[role=dialog] [data-testid=device-detail]')"
                      f".textContent.includes({json.dumps(NAS_NAME)})", "the dialog does not name the NAS")
        self.page.evaluate(f"{services}.scrollIntoView()")
        self.screenshot("device-dialog")
        self.close_dialog()

    def confirm_the_first_keys(self):
        self.open_router_settings()
        switch = f"document.querySelector('[role=switch][aria-label={json.dumps(self.text('router.enabled.title'))}]')"
        self.click(switch, "the router monitoring switch")
        self.wait_for(f"{switch}.getAttribute('aria-checked') === 'true'", "router monitoring did not switch on")
        self.wait_for(self.page_has(self.text("router.stabilizing")), "the router checks are not settling")
        closed = self.ssh.closed()
        self.advance(HOLD_OFF_SECONDS)
        self.probe_ended(closed)
        self.advance(HOLD_OFF_SECONDS)
        self.screenshot("router-settings")
        self.open_routers()
        self.open_ssh_endpoint()
        self.wait_served(f"({SSH_ENDPOINT})?.dataset.status === 'verified'", "the SSH key is not confirmed")
        self.assertIn(self.text("router.status.verified"), self.page.evaluate(f"{SSH_ENDPOINT}.textContent"))
        self.assertIn(self.ssh.fingerprint(), self.page.evaluate(f"{SSH_ENDPOINT}.textContent"))
        self.screenshot("router-key-confirmed")
        self.close_router()

    def accept_the_changed_key(self):
        """sshd's new key, seen and confirmed by two checks 30 s apart, accepted on the router's sheet."""
        first = self.ssh.fingerprint()
        self.ssh.restart_with_new_key()
        second = self.ssh.fingerprint()
        self.assertNotEqual(second, first)
        self.open_router_settings()
        self.check_now()
        self.advance(HOLD_OFF_SECONDS - 1)
        self.check_now()
        self.open_routers()
        self.open_ssh_endpoint()
        accept = by_text("[data-testid=router-endpoint] button", self.text("router.accept"))
        self.wait_for(accept, f"no {self.text('router.accept')!r}; the SSH key is {self.ssh_status()}")
        self.assertIn(second, self.page.evaluate(f"{SSH_ENDPOINT}.textContent"))
        self.screenshot("router-key-changed")
        self.click_in_view(accept, "Accept expected change")
        # Accepted, the remembered key is the current one: the first key is shown no more.
        self.wait_served(f"({SSH_ENDPOINT})?.dataset.status === 'verified' && !({accept}) && "
                         f"!{SSH_ENDPOINT}.textContent.includes({json.dumps(first)})", "the change is not accepted")
        self.screenshot("router-key-accepted")
        self.close_router()
        return second

    def wait_ticking(self, script, what, timeout=30):
        """Waits with the machine's clock kept beside the real one: the Overview counts a reading that stands
        still for 16 s as stale."""
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(f"!!({script})"):
            self.assertLess(time.monotonic(), deadline, f"{what}; {self.page.evaluate('document.body.innerText')}")
            self.catch_up()
            time.sleep(0.2)

    def overview(self):
        """The Overview's router check, its detail, and the 3389 listener under "This computer"."""
        self.catch_up()
        self.click("[...document.querySelectorAll('nav button')].find((b) => b.querySelector('.lucide-house'))",
                   "the sidebar's Overview")
        listening = self.text("overview.security.serviceListening",
                              service=self.text("overview.security.services.rdp"))
        computer = self.text("overview.security.computerTitle")
        section = (f"[...document.querySelectorAll('section, [data-testid]')].find((e) => "
                   f"e.textContent.trim().startsWith({json.dumps(computer)}))")
        self.wait_ticking(f"{section} && {section}.textContent.includes({json.dumps(listening)})",
                          f"no {listening!r} under {computer!r}")
        checks = self.text("overview.security.routerChecks", protocol="SSH")
        signal = "document.querySelector('[data-testid=overview-signal][data-signal=\"router:ssh\"]')"
        self.wait_ticking(f"{signal}?.dataset.tone === 'success' && {signal}.textContent.includes({json.dumps(checks)})",
                          f"no confirmed {checks!r}")
        self.screenshot("overview-security")

        self.click(f"{signal}.querySelector('button')", checks)
        confirmed = self.text("router.status.verified")
        self.wait_ticking(f"{DIALOG}?.textContent.includes({json.dumps(confirmed)})", f"the detail has no {confirmed!r}")
        self.screenshot("overview-router-check")
        # The list of observations says what the check found in words.
        back = self.text("overview.security.backToSignals")
        self.click(f"[...{DIALOG}.querySelectorAll('button')].find((b) => b.textContent.trim() === {json.dumps(back)})", back)
        matches = self.text("overview.security.routerMatches", router="\0").split("\0")[-1]
        self.wait_ticking(f"{DIALOG}?.textContent.includes({json.dumps(matches)})", f"the observations have no {matches!r}")
        self.screenshot("overview-observations")

    def road(self, language):
        self.start(language)
        self.confirm_the_first_keys()
        accepted = self.accept_the_changed_key()
        self.scan_and_open_the_nas()
        self.overview()
        status = request_in_quillui_place(self.machine, self.service, self.quillui, BUILD_DIR, "router.status")
        ssh = [k for k in status["keys"] if k["protocol"] == "ssh"]
        self.assertEqual([(k["mac"], k["fingerprint"], k["lastObserved"], k["revision"]) for k in ssh],
                         [(ROUTER_MAC, accepted, accepted, 2)], status)

    def test_english(self):
        self.road("en")

    def test_arabic_right_to_left(self):
        self.road("ar")


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
