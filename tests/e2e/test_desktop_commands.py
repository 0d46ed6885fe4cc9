"""Every service-backed command of quillui's registry whose service method
this build serves, called once from quillui's own page through its
QWebChannel bridge, in the real quillui under Xvfb against the real quillsvc
and quilldrv under quillhost; each reply is checked for its kind and one
field. The commands and the methods they send come from the registry itself
(e2e_desktop_command_list), the served methods from the service's method
table: a command that becomes served without a case here fails the test.
Screenshot: <build>/test-artifacts/desktop_commands/.

Usage: test_desktop_commands.py <build dir> [unittest options]
"""

import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_fixture import Quillui, artifact_folder, free_port, hold_connection, start_product
from page_inspector import PageInspector
from quillhost_client import e2e_program

BUILD_DIR = None
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
METHOD_TABLE = os.path.join(SOURCE_DIR, "quillmarrow-svc", "requests", "ui_method_table.cc")
USER = "alice"
PID, IMAGE = 4401, "C:\\Apps\\Commander\\commander.exe"
# Unsigned programs and a client that is always connected: only the user decides.
CONFIG = "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n"
ENDPOINT = {"localAddress": "192.168.1.10", "localPort": 50201, "remoteAddress": "198.51.100.7", "remotePort": 443}

# Installed once in the page: calls the page's bridge object over the page's own
# qt.webChannelTransport, as the frontend's bridge module does (invoke, then the
# settled signal), beside the page's own client: replies and settlements of other
# calls still reach it. Resolves with {ok, kind, value}; bytes as their size and
# first four characters.
BRIDGE_CALLER = r"""(() => {
  if (window.__e2eInvoke) return window.__e2eReady.then(() => true);
  const transport = qt.webChannelTransport;
  const pageReceive = transport.onmessage;
  const replies = new Map();
  const settlements = new Map();
  let nextId = 1000000, nextCall = 1, invokeIndex = null, settledIndex = null;
  transport.onmessage = (message) => {
    let data = null;
    try { data = typeof message.data === "string" ? JSON.parse(message.data) : message.data; } catch (e) {}
    if (data && data.type === 10 && replies.has(data.id)) {
      const reply = replies.get(data.id);
      replies.delete(data.id);
      reply(data.data);
      return;
    }
    if (data && data.type === 1 && data.object === "bridge" && data.signal === settledIndex) {
      const [callId, ok, payload] = data.args || [];
      const settle = settlements.get(String(callId));
      if (settle) {
        settlements.delete(String(callId));
        settle(ok === true, payload);
        return;
      }
    }
    if (pageReceive) pageReceive.call(transport, message);
  };
  const exchange = (body) => new Promise((resolve) => {
    const id = nextId++;
    replies.set(id, resolve);
    transport.send(JSON.stringify({ id, ...body }));
  });
  window.__e2eReady = exchange({ type: 3 }).then((objects) => {
    const index = (list, name) => (list.find(([n]) => n.replace(/\(.*$/, "") === name) || [])[1];
    invokeIndex = index(objects.bridge.methods, "invoke");
    settledIndex = index(objects.bridge.signals, "settled");
    transport.send(JSON.stringify({ type: 7, object: "bridge", signal: settledIndex }));
  });
  window.__e2eInvoke = async (name, args) => {
    await window.__e2eReady;
    const callId = "e2e-" + nextCall++;
    const settled = new Promise((resolve) => settlements.set(callId, (ok, payload) => resolve({ ok, payload })));
    await exchange({ type: 6, object: "bridge", method: invokeIndex, args: [callId, name, JSON.stringify(args)] });
    const { ok, payload } = await settled;
    const value = JSON.parse(payload);
    if (!ok) return { ok, kind: "error", value };
    if (value && typeof value === "object" && typeof value.base64 === "string") {
      const bytes = atob(value.base64);
      return { ok, kind: "bytes", value: { size: bytes.length, magic: bytes.slice(0, 4) } };
    }
    if (typeof value === "string") {
      let parsed = value;
      try { parsed = value === "" ? "" : JSON.parse(value); } catch (e) { return { ok, kind: "text", value }; }
      return { ok, kind: "json", value: parsed };
    }
    return { ok, kind: value === null ? "null" : "record", value };
  };
  return window.__e2eReady.then(() => true);
})()"""


def served_methods():
    """The methods of the service's method table that have an operation in this build."""
    with open(METHOD_TABLE, encoding="utf-8") as f:
        text = f.read()
    entries = re.findall(r'\{"([a-z_]+\.[a-z_]+)",\s*&k\w+,\s*(nullptr|&[^{}]+?)\}', text)
    assert len(entries) > 50, "the method table's entries were not found"
    served = {method for method, operation in entries if operation != "nullptr"}
    # the router watch serves its whole prefix through one entry
    router = re.search(r'kRouterEntry\{kRouterPrefix,\s*&kRouter,\s*(nullptr|&\w+)\}', text)
    assert router, "the router entry was not found"
    if router.group(1) != "nullptr":
        served.add("router.status")
    return served


def registry_commands():
    """quillui's service-backed commands and the method each sends."""
    listed = subprocess.run([e2e_program(BUILD_DIR, "e2e_desktop_command_list")], capture_output=True, text=True,
                            check=True).stdout
    return {entry["command"]: entry["method"] for entry in json.loads(listed)}


class DesktopCommands(unittest.TestCase):
    def setUp(self):
        process = {"processId": PID, "image": IMAGE, "user": USER, "groups": ["S-1-5-32-545"]}
        self.machine, self.image, self.service, self.desktop = start_product(self, BUILD_DIR, CONFIG, [process])
        self.artifacts = artifact_folder(BUILD_DIR, "desktop_commands")

    def call(self, page, name, **args):
        return page.evaluate(f"window.__e2eInvoke({json.dumps(name)}, {json.dumps(args)})", timeout=60)

    def known_app(self, page):
        """A program held, announced and allowed through the page: its app and identity records."""
        held, result = hold_connection(self.machine, PID, ENDPOINT)
        deadline = time.monotonic() + 30
        while True:
            pending = self.call(page, "list_pending_firewall_requests")
            requests = pending["value"]["requests"] if pending["ok"] else []
            if requests:
                break
            self.assertLess(time.monotonic(), deadline, f"the held connection was not announced: {pending}")
            time.sleep(0.1)
        identity = requests[0]["appIdentityId"]
        resolved = self.call(page, "resolve_firewall_request", appIdentityId=identity, action="allow")
        held.join(30)
        self.assertEqual(result.get("outcome"), "permitted", result)
        apps = self.call(page, "get_apps_list")["value"]["apps"]
        app = next(a for a in apps if a["path"].lower().endswith("commander.exe"))
        return resolved, identity, app

    def test_every_served_command_of_the_registry_once_from_the_page(self):
        served = served_methods()
        commands = {name: method for name, method in registry_commands().items() if method in served}
        self.assertGreaterEqual(len(commands), 40, commands)

        port = free_port()
        quillui = Quillui(self.machine, self.desktop, self.image, inspect_port=port)
        self.addCleanup(quillui.stop)
        quillui.wait_connected(self.service)
        page = PageInspector(port)
        self.addCleanup(page.close)
        page.wait_text("Emergency stop")
        self.assertTrue(page.evaluate(BRIDGE_CALLER))

        called = {}
        resolved, identity, app = self.known_app(page)
        called["list_pending_firewall_requests"] = None
        called["resolve_firewall_request"] = resolved
        called["get_apps_list"] = None
        self.assertEqual(resolved["kind"], "json", resolved)
        self.assertEqual(resolved["value"]["resolved"], 1, resolved)

        def got(name):
            reply = self.call(page, name)
            self.assertEqual((reply["ok"], reply["kind"]), (True, "json"), f"{name}: {reply}")
            return reply["value"]

        approvals = got("get_firewall_approvals")
        discard_storage = got("get_discard_storage")
        detection = got("get_security_detection")
        passive = got("get_passive_discovery")
        statistics = got("get_statistics_settings")
        dns = got("get_dns_metadata_settings")
        connector = got("get_browser_connector_enabled")
        pattern = got("list_noise_patterns")["patterns"][0]
        app_id = app["appId"]
        # (command, arguments, expected kind, a field of the reply and its value, a check of it, or ... for
        # any value; for the kind "error", the refusal's text)
        cases = [
            # The twelve settings commands: each set sends back what its get gave.
            ("get_discard_storage", {}, "json", ("retentionHours", ...)),
            ("set_discard_storage", {"requestJson": json.dumps(discard_storage)}, "json",
             ("retentionHours", discard_storage.get("retentionHours"))),
            ("get_security_detection", {}, "json", ("preset", ...)),
            ("set_security_detection", {"requestJson": json.dumps(detection)}, "json", ("preset", detection["preset"])),
            ("get_passive_discovery", {}, "json", ("passiveDiscoveryEnabled", ...)),
            ("set_passive_discovery", {"enabled": passive.get("passiveDiscoveryEnabled", False)}, "json",
             ("passiveDiscoveryEnabled", passive.get("passiveDiscoveryEnabled", False))),
            ("get_statistics_settings", {}, "json", ("connectionHistoryEnabled", ...)),
            ("set_statistics_settings", {"enabled": statistics.get("connectionHistoryEnabled", False)}, "json",
             ("connectionHistoryEnabled", statistics.get("connectionHistoryEnabled", False))),
            ("get_dns_metadata_settings", {}, "json", ("reverseDnsEnabled", ...)),
            ("set_dns_metadata_settings", {"dnsCachePollingEnabled": dns.get("dnsCachePollingEnabled", False),
                                           "reverseDnsEnabled": dns.get("reverseDnsEnabled", False)}, "json",
             ("reverseDnsEnabled", dns.get("reverseDnsEnabled", False))),
            ("get_browser_connector_enabled", {}, "json", ("browserConnectorEnabled", ...)),
            ("set_browser_connector_enabled", {"enabled": connector.get("browserConnectorEnabled", False)}, "json",
             ("browserConnectorEnabled", connector.get("browserConnectorEnabled", False))),
            # The ten apps commands, on the program allowed above.
            ("get_new_apps", {}, "json", ("appIds", [app_id])),
            ("get_app_detail", {"appId": app_id}, "json", ("path", app["path"])),
            ("get_realtime_metadata", {"appIds": [app_id]}, "json", ("apps", ...)),
            ("refresh_one_app", {"appId": app_id, "includeSignature": False}, "json", ("appId", app_id)),
            ("refresh_app_metadata", {}, "json", ("changedAppIds", ...)),
            ("acknowledge_apps", {"appIds": [app_id]}, "json", ("appIds", ...)),
            ("get_app_icon_data_url", {"iconToken": app["iconToken"], "size": 32}, "text", None),
            ("set_app_firewall_policy", {"appId": app_id, "incoming": "deny", "outgoing": "allow"}, "json",
             ("firewallPolicy", lambda policy: (policy["incoming"], policy["outgoing"]) == ("deny", "allow"))),
            ("remove_deleted_apps", {"appIds": [app_id]}, "json", ("removedAppIds", [])),
            ("refresh_user_names", {}, "json", ("total", ...)),
            # The firewall's approvals, requests and grants.
            ("get_firewall_approvals", {}, "json", ("signedPolicy", ...)),
            ("set_firewall_approvals", approvals, "json", ("signedPolicy", approvals["signedPolicy"])),
            ("get_emergency_stop", {}, "json", ("active", False)),
            ("set_emergency_stop", {"enabled": False}, "json", ("active", False)),
            ("resolve_firewall_requests", {"appIdentityIds": [identity], "action": "allow"}, "json",
             ("pendingCount", 0)),
            ("set_temporary_firewall_grant", {"appIdentityId": identity, "duration": "1h"}, "json",
             ("remainingSeconds", 3600)),
            ("set_realtime_policy", {"appId": app_id, "direction": 0, "action": "ask"}, "json", ("appId", app_id)),
            # Traffic, statistics and address names.
            ("get_security_overview", {}, "json", ("driverAvailable", ...)),
            ("get_realtime_snapshot", {"zone": 2, "appIdentityId": 0, "connections": True}, "bytes",
             ("magic", "QMRT")),
            ("get_overview_traffic_snapshot", {"afterBucketSecond": 0}, "bytes", ("magic", "QMOV")),
            ("get_realtime_chart", {"appIdentityId": identity, "flowId": "+01", "afterBucketSecond": 0}, "bytes",
             ("magic", "QMOV")),
            ("get_realtime_port_service", {"protocol": 6, "port": 443}, "json", ("name", "https")),
            ("connection_chart_settings", {}, "json", ("enabled", ...)),
            ("reset_realtime_totals", {}, "json", None),
            ("get_traffic_stats", {"requestJson": "{}"}, "json", ("stats", ...)),
            ("get_cnn_breakdown", {"requestJson": ""}, "json", ("rows", ...)),
            ("get_cnn_identity_report", {"requestJson": json.dumps({"filter": {"remotePort": 443}})}, "json",
             ("rows", ...)),
            ("get_dns_metadata", {"requestJson": "{}"}, "json", ("rows", ...)),
            ("get_dns_metadata_summary", {}, "json", ("totalUniqueDomains", ...)),
            ("lookup_ip_names", {"items": [{"ip": "198.51.100.7", "firstSeen": 0, "lastSeen": 0}]}, "json",
             ("items", ...)),
            # Security events and blocked traffic: nothing recorded yet, so the event commands refuse.
            ("list_security_events", {}, "json", ("unacknowledgedIds", [])),
            ("acknowledge_security_events", {"ids": []}, "json", ("acknowledged", 0)),
            ("set_security_events_muted", {"ids": [], "muted": True}, "json", ("updated", 0)),
            ("get_security_event_detail", {"id": 1}, "error", "security event not found"),
            ("analyze_security_event", {"id": 1}, "error", "security event not found"),
            ("inspect_discards", {"requestJson": "{}"}, "json", ("windowSeconds", ...)),
            ("list_discard_events", {"requestJson": "{}"}, "json", ("matchedCount", ...)),
            ("get_discard_summary", {"requestJson": '{"windowSeconds":10}'}, "json", ("windowSeconds", 300)),
            ("get_discard_overview", {"requestJson": "{}"}, "json", ("filterCatalog", ...)),
            ("get_discard_event_detail", {"id": 2 ** 52}, "error", "discard event not found"),
            ("list_noise_patterns", {}, "json", ("patterns", ...)),
            ("set_noise_pattern_enabled", {"id": pattern["id"], "enabled": pattern["enabled"]}, "json",
             ("updated", ...)),
            # Local devices and the router watch: no device is known yet, so the detail refuses.
            ("get_local_device_summary", {}, "json", ("totalCount", 0)),
            ("list_local_devices", {"limit": 10}, "json", ("devices", [])),
            ("list_recent_endpoints", {"limit": 10}, "json", ("retentionSeconds", ...)),
            ("get_local_device_detail", {"id": 1}, "error", "local device not found"),
            ("compose_local_devices", {"force": False, "active": False}, "json", ("queued", False)),
            ("prune_local_devices", {}, "json", ("devicesMerged", 0)),
            ("try_hard_local_device_discovery", {"startAddress": "192.168.1.10", "endAddress": "192.168.1.1"},
             "error", "TryHard range scan startAddress must be less than or equal to endAddress."),
            ("router_request", {"operation": "status", "requestJson": "{}"}, "json", ("queueCapacity", 64)),
        ]
        cased = {name for name, *_ in cases} | set(called)
        self.assertEqual(sorted(set(commands) - cased), [], "served commands without a case")
        self.assertEqual(sorted(cased - set(commands)), [], "cases of commands that are not served")

        for name, args, kind, field in cases:
            with self.subTest(name):
                reply = self.call(page, name, **args)
                called[name] = reply
                if kind == "error":  # a refusal, with its text
                    self.assertEqual(reply["ok"], False, reply)
                    self.assertIn(field, json.dumps(reply["value"]), reply)
                    continue
                self.assertEqual((reply["ok"], reply["kind"]), (True, kind), reply)
                if field is None:
                    self.assertTrue(kind != "text" or reply["value"].startswith("data:image/"), reply)
                    continue
                key, value = field
                self.assertIn(key, reply["value"], reply)
                if callable(value):
                    self.assertTrue(value(reply["value"][key]), reply)
                elif value is not ...:
                    self.assertEqual(reply["value"][key], value, reply)
        self.assertEqual(sorted(called), sorted(commands))

        # What a person sees after all of it: the window, still drawn and connected.
        shot = os.path.join(self.artifacts, "after-every-command.png")
        deadline = time.monotonic() + 30
        while self.desktop.colours(self.desktop.screenshot(shot)) <= 16:
            self.assertLess(time.monotonic(), deadline, "the screenshot is blank")
            time.sleep(0.2)
        self.assertIsNone(quillui.process.poll())
        self.assertEqual(self.service.log().count("Quillmarrow UI client connected"), 1)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
