"""The demo: the simulated machine runs the service the way Windows would,
and the story of what happens is told in numbered sections.

quillhost plays the Windows machine; the installer's commands put the driver
package in place; the service manager starts quillsvc, which starts the
driver quilldrv; a script speaks the desktop program's protocol on the
service's pipe and answers an ask; traffic is counted and shown; the browser
host brings in names; the local network's devices are found, and the
gateway router's SSH key is checked against an sshd on loopback; the real
desktop program quillui shows its pages, the connection-request dialog and
the About dialog; the service stops and the uninstaller cleans up.
Screenshots and logs go to <output folder>/screenshots and /logs.

Usage: demo.py <build folder> [<output folder>]   (output folder: the build folder)
"""

import contextlib
import json
import os
import shutil
import sqlite3
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from collections import Counter

from demo_desktop import DesktopScene, install_after_client
from demo_network import (ADAPTER, PRINTER, network_text, scenario_fields, show_local_devices,
                          switch_router_checks_on)
from demo_sshd import LoopbackSshd
from demo_pages import page_tour
from demo_text import Story, byte_count, byte_rate, count, listing, number
from native_messaging import (BROWSER_HOST, HOST_LOG, LOCAL_APP_DATA, NativeHost, batch, browser_host_program,
                              host_log, observation)
from quillhost_client import (CONTROL_STOP, INSTALL_FOLDER, PBT_APMRESUMESUSPEND, PBT_APMSUSPEND, RUNNING,
                              STOPPED, Client, HostError, Machine, install_signed_product, service_scenario,
                              start_relay)
from service_fixture import (DRIVER_PACKAGE, Service, provider_filters, provider_result, run_quillsvc,
                             stage_driver_package)
from ui_pipe_client import GOODBYE, UiPipeClient

DRIVER_STORE = os.path.join("C", "Windows", "System32", "DriverStore", "FileRepository", "quilldrv.inf")
USER = {"name": "tester", "sid": "S-1-5-21-1-2-3-1001"}
PROFILE_LIST = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
# Programs of the simulated machine: an unknown tool, the service itself, and a newcomer for the window.
TOOL, SERVICE, NEWCOMER = 4201, 4202, 4203
PROGRAMS = {TOOL: "C:\\Apps\\tool.exe", SERVICE: "C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe",
            NEWCOMER: "C:\\Apps\\newcomer.exe"}
INTERNET = {"localAddress": "192.168.1.10", "localPort": 50000, "remoteAddress": "198.51.100.7",
            "remotePort": 443}
LOOPBACK = {"localAddress": "127.0.0.1", "localPort": 50001, "remoteAddress": "127.0.0.1", "remotePort": 8080}
DATA = os.path.join("C", "ProgramData", "Tallowmere", "Quillmarrow")

STATES = {1: "stopped", 2: "start pending", 3: "stop pending", 4: "running"}
# SERVICE_ACCEPT_* bits of a status report.
CONTROLS = {0x1: "stop", 0x4: "shutdown", 0x40: "power events"}
# The filters by their names' start: whose they are and what they do.
FILTER_GROUPS = (
    ("Quillmarrow Aggregate", "driver", "follow connections (connect, listen, accept)"),
    ("Quillmarrow Transport", "driver", "count packet bytes in and out"),
    ("Quillmarrow Discard", "driver", "record discarded packets"),
    ("Quillmarrow ASK", "service", "hold unknown programs' connections for a decision"),
    ("Quillmarrow permit loopback", "service", "pass loopback traffic"),
    ("Quillmarrow permit path", "service", "carry stored rules that pass a program by its path"),
)
# The UI envelope's kinds, by number.
KINDS = {2: "HelloAck", 4: "Response", 5: "Error", 7: "Pong", 8: "Goodbye", 9: "Event"}
# The realtime snapshot's chunk: its header, then 168-byte rows (two database ids before the driver's row).
REALTIME_HEADER = struct.Struct("<4sIIIIIII q QQQQ II")
REALTIME_ROW = struct.Struct("<qq Q IIIIIIIIII 16s16s QQ QQ QQ QQ Q")
# The traffic frame's header; four series of per-second byte counts follow.
FRAME_HEADER = struct.Struct("<4sIHHIIIIIqqQQQQ")
ZONES = ("local network", "internet")
# The name tool.exe looks up before its first connection, as the machine's DNS client answers it.
LOOKED_UP = "api.example.test"
# What the browser saw: two usable observations and one of a scheme the service does not take.
OBSERVATIONS = (observation("www.example.test", INTERNET["remoteAddress"]),
                observation("cdn.example.test", "2001:db8::7", scheme="http"),
                observation("files.example.test", "198.51.100.8", scheme="ftp"))


def exit_text(code):
    return f"exit code {code}"


def reply_text(envelope):
    """A reply as '<kind>: <message>'."""
    text = KINDS.get(envelope.kind, f"kind {envelope.kind}")
    if envelope.kind in (2, 4) and not envelope.success:
        text += " (failed)"
    return f"{text}: {envelope.message}" if envelope.message else text


def reply_json(ui, method, params="{}"):
    envelope = ui.request(method, params).envelope
    if not envelope.success:
        raise RuntimeError(f"{method} failed: {envelope.message}")
    return json.loads(envelope.message)


def driver_service(client):
    try:
        return STATES[client.query("quilldrv")["status"]["currentState"]]
    except HostError as error:
        return f"unknown to the service manager (Win32 error {error.error}: no such service)"


def installer_command(story, machine, *arguments, after=None):
    """Runs one of the installer's quillsvc commands and shows it with its exit code, what `after()` tells
    then, and its output."""
    status, out, err = run_quillsvc(machine, *arguments)
    story.fact(f"quillsvc {' '.join(arguments)}: {exit_text(status)}" + (f"; {after()}" if after else ""))
    for line in (out + err).splitlines():
        story.quote(line)


def show_machine(story, machine, sshd):
    story.section("The simulated machine",
                  "quillhost plays Windows (service manager, filtering engine, kernel, network): the real service"
                  " and driver run unchanged.")
    story.fact(f"in {machine.root} (removed at the end): quillsvc, quillbrowserhost and, in quillui's place, a"
               " relay for the demo's own client, installed and signed by a test publisher")
    story.fact(network_text(sshd))


def show_driver_install(story, machine):
    story.section("The driver package",
                  "The installer has quillsvc put the driver package in the driver store, registering quilldrv.")
    installer_command(story, machine, "--install-driver-package", DRIVER_PACKAGE)
    stored = listing(sorted(os.listdir(os.path.join(machine.root, DRIVER_STORE))))
    installed = os.path.exists(os.path.join(machine.root, "C", "Windows", "System32", "drivers", "quilldrv.sys"))
    story.fact(f"the driver store holds {stored}, drivers\\quilldrv.sys is {'in place' if installed else 'missing'};"
               f" the kernel service quilldrv: {driver_service(machine.client)}")


def report_text(report):
    state = STATES.get(report["currentState"], f"state {report['currentState']}")
    accepted = report["controlsAccepted"]
    text = state
    if report["waitHint"]:
        text += f" (the next report due within {report['waitHint'] / 1000:g} s)"
    if accepted:
        names = listing(name for bit, name in CONTROLS.items() if accepted & bit)
        text += f", accepts {names} (controls 0x{accepted:02X})"
    if report["win32ExitCode"]:
        text += f", exit code {report['win32ExitCode']}"
    return text


def show_start(story, client, data):
    story.section("The service starts",
                  "The service manager starts quillsvc; it starts the driver and pushes its settings to it.")
    client.start("quillsvc")
    started = client.wait_for_state("quillsvc", RUNNING, timeout=60)
    story.fact("status reports: " + "; then ".join(report_text(report) for report in started["reports"])
               + f"; the kernel service quilldrv: {driver_service(client)}")
    mode = os.stat(data).st_mode & 0o777
    owner_only = " (only its owner may read, write or enter it)" if mode == 0o700 else ""
    story.fact(f"its data folder C:\\ProgramData\\Tallowmere\\Quillmarrow, mode {mode:o}{owner_only}, holds"
               f" {listing(sorted(os.listdir(data)))}")
    with open(os.path.join(data, "quillsvc-config.yaml"), encoding="utf-8-sig") as f:
        first = f.read().splitlines()[:2]
    story.fact(f"quillsvc-config.yaml, written with the defaults, begins \"{'; '.join(first)}\"")
    state = client.driver_state()
    charts = [name for bit, name in ((1, "the totals"), (2, "each program"), (4, "each process"), (8, "each connection"))
              if state["chartMask"] & bit]
    discards = "records" if state["discardTelemetryEnabled"] else "does not record"
    story.fact(f"the driver keeps per-second charts of {listing(charts)} (chart mask {state['chartMask']}), a closed"
               f" connection {state['cnnRetentionDelaySeconds']} s for the statistics, and {discards} discarded packets")
    return started


def filter_groups(filters):
    names = Counter(f["name"] for f in filters)
    groups = []
    for prefix, owner, what in FILTER_GROUPS:
        found = sum(n for name, n in names.items() if name.startswith(prefix))
        if found:
            groups.append((owner, found, what))
    known = sum(found for _, found, _ in groups)
    if known < sum(names.values()):
        groups.append(("other", sum(names.values()) - known, "of other names"))
    return groups


def describe_filters(groups, owner):
    parts = [f"{found} {what}" for who, found, what in groups if who == owner]
    return f"{sum(found for who, found, _ in groups if who == owner)} of the {owner}: {', '.join(parts)}"


def show_filters(story, machine):
    filters = provider_filters(machine)
    story.section("The filters",
                  f"The driver and the service have put {len(filters)} filters into the filtering engine, each kind"
                  " for IPv4 and IPv6.")
    groups = filter_groups(filters)
    for owner in ("driver", "service", "other"):
        if any(who == owner for who, _, _ in groups):
            story.fact(describe_filters(groups, owner))
    return filters


def connect(client, pid, endpoint):
    return client.connection(pid, "connect", timeout_ms=1000, **endpoint)


def target(endpoint):
    return f"{endpoint['remoteAddress']}:{endpoint['remotePort']}"


def look_up(client, machine, name, address):
    """A completed query of the machine's DNS client, once the service's trace session takes it."""
    Service(machine).wait_for_log("DNS lookup event session started", 30)
    delivered = client.request("dnsClientEvent", queryName=name, queryType=1, queryResults=f"{address};")["delivered"]
    if delivered != 1:
        raise RuntimeError(f"the DNS client's event reached {delivered} trace sessions")


def show_first_connections(story, machine, client):
    story.section("Connections while no desktop program is connected",
                  "Nobody can be asked, so the closed-client rule (firewallAutoAllowWhenClientClosed) lets an unknown"
                  " program through once; its request stays pending.")
    look_up(client, machine, LOOKED_UP, INTERNET["remoteAddress"])
    story.fact(f"tool.exe looks up {LOOKED_UP}: the machine's DNS client answers {INTERNET['remoteAddress']} and tells"
               " the service's trace session")
    outcome = connect(client, TOOL, INTERNET)
    held = "held, then " if outcome.get("pended") else ""
    story.fact(f"C:\\Apps\\tool.exe (unknown) to {target(INTERNET)}: {held}{outcome['outcome']} once by the closed-client"
               " rule")
    story.fact(f"tool.exe to {target(LOOPBACK)}: {connect(client, TOOL, LOOPBACK)['outcome']} by the loopback filters")
    story.fact(f"quillsvc.exe to {target(INTERNET)}: {connect(client, SERVICE, INTERNET)['outcome']} by the stored"
               " rule for the service's own program")


def show_power(story, client):
    story.section("Suspend and resume",
                  "Power events reach the service, which quiesces the driver's firewall while the machine sleeps.")
    client.power_event(PBT_APMSUSPEND)
    client.wait_for(lambda: client.driver_state()["powerTransition"] == 1, timeout=30, what="suspend")
    client.power_event(PBT_APMRESUMESUSPEND)
    client.wait_for(lambda: client.driver_state()["powerTransition"] == 0, timeout=30, what="resume")
    story.fact("suspended: the driver is in a power transition (powerTransition 1); resumed: active again (0)")


def show_client(story, ui):
    story.section("A client on the desktop program's pipe",
                  "The demo's script speaks the desktop program's protocol through the relay; the service admits it"
                  " for its installed path and its signer.")
    story.fact(f"Hello: {reply_text(ui.hello().envelope)} Ping: {reply_text(ui.ping().envelope)}")
    story.fact(f"say_hello \"newcomer\": {reply_text(ui.request('say_hello', 'newcomer').envelope)}")
    approvals = reply_json(ui, "settings.get_firewall_approvals")
    duration = {"always": "for good (always)"}.get(approvals["defaultAllowDuration"], approvals["defaultAllowDuration"])
    story.fact(f"settings.get_firewall_approvals: asking {'on' if approvals['enabled'] else 'off'}, signed programs"
               f" pass ({approvals['signedPolicy']}), closed-client rule"
               f" {'on' if approvals['autoAllowWhenClientClosed'] else 'off'}, an Allow lasts {duration}")


def held_connection(machine, pid, endpoint, timeout_ms):
    """A connection on a thread of its own; its outcome once the driver decided it."""
    result = {}

    def run():
        client = Client(machine.socket_path)
        try:
            result.update(client.connection(pid, "connect", timeout_ms=timeout_ms, **endpoint))
        finally:
            client.close()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, result


def pending_event(ui):
    while True:
        event = ui.read_event(timeout=20).envelope
        if event.method == "firewall.pending_changed" and json.loads(event.message)["pendingCount"] > 0:
            return event


def show_decision(story, machine, client, ui):
    story.section("An ask, answered by the client",
                  "Now the unknown program's next connection is held and the client is told; it allows the program"
                  " for good.")
    endpoint = dict(INTERNET, localPort=50002)
    thread, result = held_connection(machine, TOOL, endpoint, 60000)
    event = json.loads(pending_event(ui).message)
    added = listing(a["name"] for a in event["added"]) or "none newly added"
    story.fact(f"event firewall.pending_changed {json.dumps(event, separators=(',', ':'))}:"
               f" {count(event['pendingCount'], 'request')} pending, {added} (tool.exe has been pending since"
               " its first connection, which the closed-client rule let through)")
    entry = reply_json(ui, "firewall.list_pending_requests")["requests"][0]
    story.fact(f"firewall.list_pending_requests: {entry['name']} ({entry['path']}),"
               f" {count(entry['pendingCount'], 'held connection')}, to {listing(entry['remoteEndpoints'])}")
    params = json.dumps({"appIdentityId": entry["appIdentityId"], "action": "allow", "duration": "always"})
    answer = reply_json(ui, "firewall.resolve_request", params)
    story.fact(f"firewall.resolve_request allow, always: {count(answer['resolved'], 'request')} resolved,"
               f" {answer['pendingCount']} pending")
    thread.join(20)
    again = connect(client, TOOL, dict(INTERNET, localPort=50003))
    story.fact(f"the held connection: {result.get('outcome', 'still held')}; the next one: {again['outcome']} by the"
               " stored rule, without an ask")
    return again["connectionId"]


def internet_history(ui):
    """The internet's inbound and outbound bytes of the per-second history (the last whole seconds)."""
    raw = ui.request("overview.get_traffic_snapshot", "{}").raw
    seconds = FRAME_HEADER.unpack_from(raw)[6]
    samples = struct.unpack_from(f"<{4 * seconds}Q", raw, FRAME_HEADER.size)
    return seconds, sum(samples[2 * seconds:3 * seconds]), sum(samples[3 * seconds:4 * seconds])


def show_traffic(story, client, ui, connection_id):
    sent, received = 150000, 64000
    story.section("Traffic on the allowed connection",
                  f"tool.exe sends {number(sent)} bytes and receives {number(received)} in two halves 5 s apart"
                  " (a rate needs bytes 5 s apart).")
    for half in range(2):
        client.packet(connection_id, "outbound", sent // 100, count=50)
        client.packet(connection_id, "inbound", received // 100, count=50)
        if half == 0:
            time.sleep(5.2)
    internet = reply_json(ui, "overview.get_snapshot")["zones"]["internet"]
    quota = internet["quota"]
    story.fact(f"overview.get_snapshot, internet: receiving {byte_rate(internet['rateInBps'], exact=False)}, sending"
               f" {byte_rate(internet['rateOutBps'], exact=False)}; the {quota['resetType']} quota of"
               f" {quota['quotaBytes'] / 2**30:g} GiB has counted {byte_count(quota['inboundBytes'] + quota['outboundBytes'])}"
               " (it follows at the 5-minute statistics sweep or the stop)")
    # The history holds whole seconds only: the second of the last packets counts once it has ended.
    found = client.wait_for(lambda: (lambda h: h[1:] == (received, sent) and h)(internet_history(ui)),
                            timeout=10, what="the last second in the traffic history")
    story.fact(f"overview.get_traffic_snapshot, the per-second history of the last {found[0]} whole seconds:"
               f" internet {byte_count(found[1])} in, {byte_count(found[2])} out (read once the second of the"
               " last packets had ended)")


def realtime_zones(rows):
    """(zone, its totals row, its program rows) in the snapshot's order."""
    zones = []
    for row in rows:
        if row[7] == 1:  # a zone's totals row; its id is the zone + 1
            zones.append((row[2] - 1, row, []))
        elif row[7] == 2 and zones:
            zones[-1][2].append(row)
    return zones


def traffic_text(row):
    return f"{number(row[15])} bytes in, {number(row[16])} out" if row[15] or row[16] else "no bytes"


def program_names(ui):
    return {app["appId"]: app["name"] for app in reply_json(ui, "apps.list", '{"limit":100}')["apps"]}


def show_live_views(story, ui):
    story.section("The live views and reports",
                  "The replies the desktop program's pages are drawn from (binary ones decoded here).")
    raw = ui.request("realtime.snapshot", json.dumps({"zone": 2})).raw
    header = REALTIME_HEADER.unpack_from(raw)
    rows = [REALTIME_ROW.unpack_from(raw, REALTIME_HEADER.size + i * REALTIME_ROW.size) for i in range(header[4])]
    names = program_names(ui)
    story.fact(f"realtime.snapshot: {count(len(rows), 'row')}, for each of the two zones its totals row and a row"
               " for each program seen:")
    for zone, total, programs in realtime_zones(rows):
        story.fact(f"{ZONES[zone]}: {traffic_text(total)} in total; " + listing(
            f"{names.get(row[1], 'a program')} {count(row[5], 'open connection')}, {traffic_text(row)}"
            for row in programs), depth=2)
    stats = reply_json(ui, "stats.get_traffic_stats")["stats"]
    apps = listing(f"{app['name']} {byte_count(app['receivedBytes'])} in, {byte_count(app['sentBytes'])} out"
                   for app in stats["apps"])
    story.fact(f"stats.get_traffic_stats, the last 24 hours on the internet: {byte_count(stats['receivedBytes'])}"
               f" in, {byte_count(stats['sentBytes'])} out; by program: {apps}")
    breakdowns = []
    for breakdown, what in (("remoteIps", "remote address"), ("remotePorts", "remote port (its IANA name)")):
        rows = reply_json(ui, "stats.get_cnn_breakdown", json.dumps({"breakdown": breakdown}))["rows"]
        breakdowns.append(f"by {what} " + listing(
            f"{row['label']} {number(row['receivedBytes'])} in, {number(row['sentBytes'])} out" for row in rows))
    story.fact("stats.get_cnn_breakdown " + "; ".join(breakdowns))
    status = reply_json(ui, "overview.get_security_snapshot")
    story.fact(f"overview.get_security_snapshot: driver {'available' if status['driverAvailable'] else 'away'},"
               f" {count(len(status['endpoints']), 'listening or inbound endpoint')}, firewall"
               f" {'on' if status['firewallEnabled'] else 'off'}")


def show_settings(story, ui, data):
    story.section("A settings round trip",
                  "The client switches the browser connector on; the service keeps it in its configuration.")
    before = reply_json(ui, "settings.get_browser_connector_enabled")
    after = reply_json(ui, "settings.set_browser_connector_enabled", '{"browserConnectorEnabled":true}')
    with open(os.path.join(data, "quillsvc-config.yaml"), encoding="utf-8") as f:
        saved = [line for line in f.read().splitlines() if line.startswith("browserConnectorEnabled:")]
    story.fact(f"settings.get_browser_connector_enabled: {'on' if before['browserConnectorEnabled'] else 'off'};"
               f" set_browser_connector_enabled true: {'on' if after['browserConnectorEnabled'] else 'off'},"
               f" status {after['browserConnectorStatus']} (no browser has sent anything yet); quillsvc-config.yaml"
               f" now says \"{saved[0]}\"")


def show_browser_batch(story, machine, host_image, ui):
    story.section("Names from the browser",
                  "A script playing the browser sends the native-messaging host quillbrowserhost a batch of what it"
                  " saw; the host passes it to the service.")
    host = NativeHost(machine, host_image)
    try:
        host.send(batch(*OBSERVATIONS))
        reply = host.reply()
        sent = listing(f"{seen['hostname']} ({seen['scheme']})" for seen in OBSERVATIONS)
        story.fact(f"sent {sent}; the host's reply: {reply['received']} received, {reply['stored']} stored (ftp is"
                   f" not taken); at the input's end: {exit_text(host.finish())}")
    finally:
        host.close()
    story.fact(f"its log {reply['logPath']}:")
    for line in host_log(machine).splitlines():
        if "batch" in line:
            story.quote(line)
    params = json.dumps({"items": [{"ip": seen["ip"]} for seen in OBSERVATIONS]})
    items = reply_json(ui, "dns.lookup_ip_names", params)["items"]
    story.fact("dns.lookup_ip_names: " + "; ".join(
        f"{item['ip']} " + (listing(f"{name['name']} (from the {name['source']})" for name in item["names"])
                            or "no names") for item in items))


def show_stop(story, client, ui, started, relay):
    story.section("The service stops",
                  "quillsvc says Goodbye to its pipe clients, writes its statistics and closes its filtering-engine"
                  " session.")
    client.control("quillsvc", CONTROL_STOP)
    frame = ui.read_frame(timeout=20).envelope
    while frame.kind != GOODBYE:  # the events of the desktop program's scene come first
        frame = ui.read_frame(timeout=20).envelope
    story.fact(f"the script's client receives {reply_text(frame)}")
    reports = client.wait_for_state("quillsvc", STOPPED, timeout=60)["reports"][len(started["reports"]):]
    story.fact("status reports: " + "; then ".join(report_text(report) for report in reports))
    relay.kill()
    relay.wait()


def show_statistics(story, data):
    database = sqlite3.connect(f"file:{os.path.join(data, 'quill-stats.db')}?mode=ro", uri=True)
    try:
        written = []
        for table, what in (("appStats", "by program"), ("cnnStats", "by connection")):
            for zone, inbound, outbound in database.execute(
                    f"SELECT zone, SUM(inboundBytes), SUM(outboundBytes) FROM {table} GROUP BY zone"):
                written.append(f"{what} ({table}) {ZONES[zone]} {number(inbound)} bytes in, {number(outbound)} out")
        story.fact("its statistics in quill-stats.db: " + "; ".join(written))
    finally:
        database.close()


# Lines of the service's log that tell the decisions and the stop.
LOG_TOPICS = ("UI client connected", "power state changed", "Released held", "Stored browser", "Flushed all",
              "Shutdown stats", "Service stopped")


def show_log(story, client, data, logs):
    with open(os.path.join(data, "logs", "quillsvc.log"), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    shutil.copy(os.path.join(data, "logs", "quillsvc.log"), os.path.join(logs, "quillsvc.log"))
    story.section("The service's log",
                  f"Of its {count(len(lines), 'line')} (all in logs/quillsvc.log), these tell the clients, the power"
                  " events and the stop; its firewall decisions are logged at debug level, which the file leaves out.")
    for line in lines:
        if any(topic in line for topic in LOG_TOPICS):
            story.quote(line[11:])  # without the date
    entries = Counter(entry.get("text", "").split("] [")[-1].split("]")[0] for entry in client.event_log())
    story.fact("the machine's event log got " + listing(f"{n} {level}" for level, n in entries.items())
               + " entries from the service: its start, its completed start-up, its warnings and its stop")


def components_not_built(logs):
    with open(os.path.join(logs, "quillsvc.log"), encoding="utf-8", errors="replace") as f:
        return [line.split("component=", 1)[1].strip() for line in f if "Service component not built in" in line]


def engine_state(machine):
    result = provider_result(machine)
    # 0x80320005: FWP_E_PROVIDER_NOT_FOUND
    provider = "registered" if result == 0 else ("gone" if result == 0x80320005 else f"not read (0x{result:08X})")
    return f"the product's filtering-engine provider is {provider}, with {count(len(provider_filters(machine)), 'filter')}"


def show_uninstall(story, machine, filters):
    story.section("The uninstaller",
                  "It removes the driver package, the service's filtering-engine objects and the users' data.")
    left = Counter(f["name"] for f in provider_filters(machine))
    went = Counter(f["name"] for f in filters) - left
    story.fact(f"before: quilldrv is {driver_service(machine.client)}; {engine_state(machine)}, the driver's (the"
               f" service's {sum(went.values())} went with its session)")
    installer_command(story, machine, "--uninstall-driver-package", DRIVER_PACKAGE)
    gone = not os.path.exists(os.path.join(machine.root, DRIVER_STORE))
    story.fact(f"quilldrv is {driver_service(machine.client)}, its driver store folder"
               f" {'gone' if gone else 'still there'}; {engine_state(machine)}")
    installer_command(story, machine, "--cleanup-wfp-state", after=lambda: engine_state(machine))
    folder = os.path.join(machine.root, os.path.dirname(os.path.dirname(HOST_LOG)))
    before = "there" if os.path.exists(folder) else "missing"
    installer_command(story, machine, "--cleanup-user-data")
    story.fact(f"{LOCAL_APP_DATA}\\Tallowmere\\Quillmarrow (the browser host's log): {before} before,"
               f" {'still there' if os.path.exists(folder) else 'gone'} after")


def prepare_machine(build_dir, ssh_port):
    # A test machine: the demo reads the driver's state through a test op.
    scenario = service_scenario(build_dir, test_machine=True)
    # The driver package brings the kernel service quilldrv.
    scenario["services"] = [s for s in scenario["services"] if s["name"] == "quillsvc"]
    scenario["volumes"] = [{"letter": "C", "folders": ["ProgramData", "Users"]}]
    scenario["users"] = [USER]
    scenario["registry"] = {PROFILE_LIST + USER["sid"]: {"ProfileImagePath": {"type": "REG_SZ",
                                                                               "data": "C:\\Users\\tester"}}}
    scenario["processes"] = [{"processId": pid, "image": image, "user": USER["name"]} for pid, image in PROGRAMS.items()]
    scenario.update(scenario_fields(ssh_port))
    machine = Machine(build_dir, scenario)
    _, relay_image = install_signed_product(machine, [(browser_host_program(build_dir), BROWSER_HOST),
                                                      install_after_client(build_dir)])
    stage_driver_package(machine)
    for pid in (TOOL, NEWCOMER):
        program = os.path.join(machine.root, "C", *PROGRAMS[pid][3:].split("\\"))
        os.makedirs(os.path.dirname(program), exist_ok=True)
        with open(program, "wb") as f:
            f.write(b"MZ")
    return machine, relay_image


def play_machine(story, build_dir, output, logs, sshd):
    """The story from the machine's start to the uninstaller, which leaves nothing of it running."""
    machine, relay_image = prepare_machine(build_dir, sshd.port)
    host_image = os.path.join(machine.root, INSTALL_FOLDER, BROWSER_HOST)
    data = os.path.join(machine.root, DATA)
    with machine, contextlib.ExitStack() as stopped_at_the_end:
        client = machine.client
        client.set_adapters([ADAPTER])
        show_machine(story, machine, sshd)
        show_driver_install(story, machine)
        started = show_start(story, client, data)
        filters = show_filters(story, machine)
        show_first_connections(story, machine, client)
        show_power(story, client)
        relay = start_relay(machine, relay_image)
        stopped_at_the_end.callback(lambda: relay.poll() is None and (relay.kill(), relay.wait()))
        ui = UiPipeClient(relay.stdout, relay.stdin)
        show_client(story, ui)
        switch_router_checks_on(story, ui)
        show_traffic(story, client, ui, show_decision(story, machine, client, ui))
        show_live_views(story, ui)
        show_settings(story, ui, data)
        show_browser_batch(story, machine, host_image, ui)
        show_local_devices(story, client, ui)
        scene = stopped_at_the_end.enter_context(DesktopScene(story, machine, USER["name"], output))
        scene.play(lambda timeout: held_connection(machine, NEWCOMER, dict(INTERNET, localPort=50004), timeout),
                   page_tour([LOOKED_UP] + [seen["hostname"] for seen in OBSERVATIONS[:2]], PRINTER,
                             sshd.fingerprint))
        show_stop(story, client, ui, started, relay)
        scene.stop()
        show_statistics(story, data)
        show_log(story, client, data, logs)
        show_uninstall(story, machine, filters)
        shutil.copy(machine.output_path, os.path.join(logs, "quillhost.log"))


def main(build_dir, output):
    build_dir, output = os.path.abspath(build_dir), os.path.abspath(output)
    logs = os.path.join(output, "logs")
    os.makedirs(logs, exist_ok=True)
    story = Story()
    print("The Quillmarrow demo: the service and its driver on a simulated Windows machine, then the desktop program.")
    with LoopbackSshd() as sshd:
        play_machine(story, build_dir, output, logs, sshd)
    print()
    absent = listing(components_not_built(logs))
    story.fact("not shown: " + (f"the {absent}, not built into this service yet (its log says so), and " if absent
                                else "") + "the problem reporter quillreport, which About's \"Create problem report\""
               " starts", depth=0)
    story.fact(f"screenshots: {os.path.join(output, 'screenshots')}; logs: {logs}", depth=0)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else sys.argv[1])
