"""The demo: the simulated machine runs the service the way Windows would.

Starts quillhost with a small scenario, has the installer's command install
the driver package, has the machine's service manager start quillsvc (which
starts and opens the driver quilldrv and pushes its settings), shows the status reports the service sent, its data folder, the
first lines of its configuration, what the driver holds, the service's
filters in the machine's filtering engine and what they do to a program's
connections, a suspend and a resume reaching the driver, a client on the
desktop program's pipe (through a relay installed and signed where the
desktop program belongs) that is asked about an unknown program's
connection and allows it, that program's traffic in the overview, a
settings round trip that switches the browser connector on, a script playing
the browser that sends a batch through the native-messaging host
quillbrowserhost and the names it brought in the address metadata, the stop
with its Goodbye to that client, the statistics it wrote at the stop, the
log, the uninstaller's commands (the driver package removed, the filtering
engine's and the users' data cleaned up) and the event log.
Usage: demo.py <build folder>
"""

import json
import os
import sqlite3
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from collections import Counter

from native_messaging import (BROWSER_HOST, HOST_LOG, LOCAL_APP_DATA, NativeHost, batch, browser_host_program,
                              host_log, observation)
from quillhost_client import (CONTROL_STOP, INSTALL_FOLDER, PBT_APMRESUMESUSPEND, PBT_APMSUSPEND, RUNNING,
                              STOPPED, Client, HostError, Machine, install_signed_product, service_scenario,
                              start_relay)
from service_fixture import (DRIVER_PACKAGE, PROVIDER, provider_filters, provider_result, run_quillsvc,
                             stage_driver_package)
from ui_pipe_client import UiPipeClient

STATES = {1: "STOPPED", 2: "START_PENDING", 3: "STOP_PENDING", 4: "RUNNING"}
DRIVER_STORE = os.path.join("C", "Windows", "System32", "DriverStore", "FileRepository", "quilldrv.inf")
USER = {"name": "tester", "sid": "S-1-5-21-1-2-3-1001"}
PROFILE_LIST = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
# Programs of the simulated machine: an unknown tool, and the service itself.
PROGRAMS = {4201: "C:\\Apps\\tool.exe", 4202: "C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe"}
INTERNET = {"localAddress": "192.168.1.10", "localPort": 50000, "remoteAddress": "198.51.100.7",
            "remotePort": 443}
LOOPBACK = {"localAddress": "127.0.0.1", "localPort": 50001, "remoteAddress": "127.0.0.1", "remotePort": 8080}


def show_reports(record, skip=0):
    for r in record["reports"][skip:]:
        print(f"  {STATES.get(r['currentState'], r['currentState']):<14} accepts=0x{r['controlsAccepted']:02X}"
              f" waitHint={r['waitHint']} exitCode={r['win32ExitCode']}")


def show_file(path, lines):
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        for line in f.read().splitlines()[:lines]:
            print("  " + line)


KINDS = {2: "HelloAck", 4: "Response", 5: "Error", 7: "Pong", 8: "Goodbye", 9: "Event"}


def describe(envelope):
    text = f"{KINDS.get(envelope.kind, envelope.kind)}"
    if envelope.method:
        text += f" {envelope.method}"
    if envelope.kind in (2, 4):
        text += f" success={str(envelope.success).lower()}"
    if envelope.message:
        text += f": {envelope.message}"
    return text


def show_ui_conversation(ui):
    print("\nA client on the desktop program's pipe \\\\.\\pipe\\Tallowmere.Quillmarrow.Service"
          " (the service admitted it: installed path, same signer):")
    print(f"  Hello -> {describe(ui.hello().envelope)}")
    print(f"  Ping -> {describe(ui.ping().envelope)}")
    for method, params in (("say_hello", "newcomer"), ("dns.get_ip_metadata_summary", "{}"),
                           ("settings.get_firewall_approvals", "{}"), ("stats.get_traffic_stats", "{}")):
        print(f"  Request {method} -> {describe(ui.request(method, params).envelope)}")


def show_filters(machine):
    for name, count in sorted(Counter(f["name"] for f in provider_filters(machine)).items()):
        print(f"  {count} x {name}")


def installer_command(machine, *arguments):
    """Runs one of the installer's quillsvc commands and shows it with its exit code."""
    status, out, err = run_quillsvc(machine, *arguments)
    print(f"  quillsvc {' '.join(arguments)} -> exit code {status}")
    for line in (out + err).splitlines():
        print(f"    {line}")


def driver_service(client):
    try:
        return STATES[client.query("quilldrv")["status"]["currentState"]]
    except HostError as error:
        return f"unknown to the service manager (error {error.error})"


def show_driver_install(machine):
    print("\nThe installer installs the driver package from C:\\Program Files\\Quillmarrow\\driver:")
    installer_command(machine, "--install-driver-package", DRIVER_PACKAGE)
    stored = ", ".join(sorted(os.listdir(os.path.join(machine.root, DRIVER_STORE))))
    print(f"  the driver store (C:\\Windows\\System32\\DriverStore\\FileRepository\\quilldrv.inf): {stored}")
    installed = os.path.exists(os.path.join(machine.root, "C", "Windows", "System32", "drivers", "quilldrv.sys"))
    print(f"  C:\\Windows\\System32\\drivers\\quilldrv.sys: {'there' if installed else 'missing'}")
    print(f"  the kernel service quilldrv: {driver_service(machine.client)}")


def outcome_text(outcome):
    if outcome["outcome"] == "waiting":
        return "held for an ask"
    return outcome["outcome"] + (" after an ask" if outcome.get("pended") else "")


def show_connection(client, pid, endpoint, what):
    outcome = client.connection(pid, "connect", timeout_ms=1000, **endpoint)
    print(f"  {PROGRAMS[pid]} to {endpoint['remoteAddress']}:{endpoint['remotePort']} ({what}): "
          f"{outcome_text(outcome)}")
    return outcome


def held_connection(machine, pid, endpoint):
    """A connection on a thread of its own; its outcome once the service answered."""
    result = {}

    def run():
        client = Client(machine.socket_path)
        try:
            result.update(client.connection(pid, "connect", timeout_ms=60000, **endpoint))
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


def show_decision(machine, client, ui):
    print("\nWith the desktop program connected, the unknown program's next connection is held; the service"
          " tells the client (the program's request is pending since its first connection):")
    endpoint = dict(INTERNET, localPort=50002)
    thread, result = held_connection(machine, 4201, endpoint)
    event = pending_event(ui)
    print(f"  Event {event.method} -> {event.message}")
    reply = ui.request("firewall.list_pending_requests").envelope
    entry = json.loads(reply.message)["requests"][0]
    print(f"  Request firewall.list_pending_requests -> {entry['name']} ({entry['path']}), "
          f"held connections {entry['pendingCount']}, endpoints {entry['remoteEndpoints']}")
    params = json.dumps({"appIdentityId": entry["appIdentityId"], "action": "allow", "duration": "always"})
    print(f"  Request firewall.resolve_request {params} -> "
          f"{describe(ui.request('firewall.resolve_request', params).envelope)}")
    thread.join(20)
    print(f"  the held connection: {outcome_text(result)}")
    return show_connection(client, 4201, dict(INTERNET, localPort=50003), "the same program again")["connectionId"]


def show_traffic(client, ui, connection_id):
    print("\nThe allowed program sends 150,000 bytes and receives 64,000 on that connection; the driver counts"
          " them, and the overview shows the internet's current rates (the quota totals follow at the next"
          " statistics sweep, every 5 minutes, or at the stop):")
    # The driver works a rate out from bytes that arrive 5 s or more apart.
    for half in range(2):
        client.packet(connection_id, "outbound", 1500, count=50)
        client.packet(connection_id, "inbound", 640, count=50)
        if half == 0:
            time.sleep(5.2)
    internet = json.loads(ui.request("overview.get_snapshot").envelope.message)["zones"]["internet"]
    print(f"  Request overview.get_snapshot -> internet: rateInBps {internet['rateInBps']},"
          f" rateOutBps {internet['rateOutBps']}, quota {internet['quota']}")


# The realtime snapshot's chunk: its header, then 168-byte rows (two database ids before the driver's row).
REALTIME_HEADER = struct.Struct("<4sIIIIIII q QQQQ II")
REALTIME_ROW = struct.Struct("<qq Q IIIIIIIIII 16s16s QQ QQ QQ QQ Q")
# The traffic frame's header; four series of per-second byte counts follow.
FRAME_HEADER = struct.Struct("<4sIHHIIIIIqqQQQQ")


def show_live_views(ui):
    print("\nThe live views and reports the desktop program reads (binary replies decoded here):")
    raw = ui.request("realtime.snapshot", json.dumps({"zone": 2})).raw
    header = REALTIME_HEADER.unpack_from(raw)
    rows = [REALTIME_ROW.unpack_from(raw, REALTIME_HEADER.size + i * REALTIME_ROW.size) for i in range(header[4])]
    for row in rows:
        if row[7] == 1:  # a zone's global row; its id is the zone + 1
            zone = ("local network", "internet")[row[2] - 1]
            print(f"  realtime.snapshot: {zone} totals inbound {row[15]} bytes, outbound {row[16]} bytes")
    print(f"  realtime.snapshot: {sum(1 for row in rows if row[7] == 2)} program rows in {header[4]} rows")
    raw = ui.request("overview.get_traffic_snapshot", "{}").raw
    fields = FRAME_HEADER.unpack_from(raw)
    count = fields[6]
    samples = struct.unpack_from(f"<{4 * count}Q", raw, FRAME_HEADER.size)
    sums = [sum(samples[s * count:(s + 1) * count]) for s in range(4)]
    print(f"  overview.get_traffic_snapshot: the last {count} whole seconds; internet inbound {sums[2]} bytes,"
          f" outbound {sums[3]} bytes in them")
    stats = json.loads(ui.request("stats.get_traffic_stats", "{}").envelope.message)["stats"]
    apps = ", ".join(f"{app['name']} {app['receivedBytes']}/{app['sentBytes']}" for app in stats["apps"])
    print(f"  stats.get_traffic_stats (last 24 hours, internet): received {stats['receivedBytes']} bytes,"
          f" sent {stats['sentBytes']} bytes; by program (received/sent): {apps}")
    breakdown = json.loads(ui.request("stats.get_cnn_breakdown", json.dumps({"breakdown": "remoteIps"})).envelope.message)
    peers = ", ".join(f"{row['label']} {row['receivedBytes']}/{row['sentBytes']}" for row in breakdown["rows"])
    print(f"  stats.get_cnn_breakdown by remote address (received/sent): {peers}")
    breakdown = json.loads(ui.request("stats.get_cnn_breakdown", json.dumps({"breakdown": "remotePorts"})).envelope.message)
    ports = ", ".join(f"{row['label']} {row['receivedBytes']}/{row['sentBytes']}" for row in breakdown["rows"])
    print(f"  stats.get_cnn_breakdown by remote port, named from the IANA registry (received/sent): {ports}")
    status = json.loads(ui.request("overview.get_security_snapshot", "{}").envelope.message)
    print(f"  overview.get_security_snapshot: driverAvailable {str(status['driverAvailable']).lower()},"
          f" {len(status['endpoints'])} listening or inbound endpoints,"
          f" firewallEnabled {str(status['firewallEnabled']).lower()}")


def show_settings(ui, data):
    print("\nA settings round trip: the browser connector is off by default; the client switches it on and the"
          " service keeps it in its configuration:")
    for method, params in (("settings.get_browser_connector_enabled", "{}"),
                           ("settings.set_browser_connector_enabled", '{"browserConnectorEnabled":true}'),
                           ("settings.get_browser_connector_enabled", "{}")):
        print(f"  Request {method} {params} -> {describe(ui.request(method, params).envelope)}")
    with open(os.path.join(data, "quillsvc-config.yaml"), encoding="utf-8") as f:
        saved = [line for line in f.read().splitlines() if line.startswith("browserConnectorEnabled:")]
    print(f"  quillsvc-config.yaml now says: {saved[0]}")


# What the browser saw: two usable observations and one of a scheme the service does not take.
OBSERVATIONS = (observation("www.example.test", INTERNET["remoteAddress"]),
                observation("cdn.example.test", "2001:db8::7", scheme="http"),
                observation("files.example.test", "198.51.100.8", scheme="ftp"))


def show_browser_batch(machine, host_image, ui):
    print("\nA script playing the browser starts the native-messaging host quillbrowserhost (installed and signed"
          " in C:\\Program Files\\Quillmarrow\\browserhost) and sends it one batch; the host passes it on over"
          " the service's browser pipe:")
    host = NativeHost(machine, host_image)
    try:
        host.send(batch(*OBSERVATIONS))
        for seen in OBSERVATIONS:
            print(f"  sent: {seen['hostname']} at {seen['ip']} ({seen['scheme']})")
        reply = host.reply()
        print(f"  the host's reply: {json.dumps(reply)}")
        print(f"  the browser closes the host's input; the host ends with exit code {host.finish()}")
    finally:
        host.close()
    print(f"  its log ({reply['logPath']}):")
    for line in host_log(machine).splitlines():
        print(f"    {line}")
    params = json.dumps({"items": [{"ip": seen["ip"]} for seen in OBSERVATIONS]})
    reply = ui.request("dns.lookup_ip_names", params).envelope
    print(f"  Request dns.lookup_ip_names {params} -> {describe_names(reply)}")
    print(f"  Request dns.get_ip_metadata_summary -> "
          f"{describe(ui.request('dns.get_ip_metadata_summary', '{}').envelope)}")


def describe_names(reply):
    if not reply.success:
        return describe(reply)
    items = json.loads(reply.message)["items"]
    return "; ".join(f"{item['ip']}: " + (", ".join(f"{name['name']} ({name['source']})" for name in item["names"])
                                          or "no names") for item in items)


def engine_state(machine):
    result = provider_result(machine)
    provider = "registered" if result == 0 else f"not found (0x{result:08X})"
    return f"the provider {PROVIDER} {provider}, {len(provider_filters(machine))} filters of it"


def show_uninstall(machine):
    print("\nThe uninstaller removes the driver package (stopping the driver first), then the"
          " service's objects in the filtering engine and the users' data:")
    print(f"  the kernel service quilldrv: {driver_service(machine.client)}; {engine_state(machine)}")
    installer_command(machine, "--uninstall-driver-package", DRIVER_PACKAGE)
    print(f"  the kernel service quilldrv: {driver_service(machine.client)}; the driver store's quilldrv.inf folder "
          f"{'is still there' if os.path.exists(os.path.join(machine.root, DRIVER_STORE)) else 'is gone'};"
          f" {engine_state(machine)}")
    installer_command(machine, "--cleanup-wfp-state")
    print(f"  {engine_state(machine)}")
    folder = os.path.join(machine.root, os.path.dirname(os.path.dirname(HOST_LOG)))
    shown = LOCAL_APP_DATA + "\\Tallowmere\\Quillmarrow"
    print(f"  {shown} (the browser host's log): {'there' if os.path.exists(folder) else 'missing'}")
    installer_command(machine, "--cleanup-user-data")
    print(f"  {shown}: {'still there' if os.path.exists(folder) else 'gone'}")


def show_statistics(data):
    print("\nThe statistics the service wrote at its stop (quill-stats.db):")
    database = sqlite3.connect(f"file:{os.path.join(data, 'quill-stats.db')}?mode=ro", uri=True)
    try:
        for table in ("appStats", "cnnStats"):
            for zone, inbound, outbound in database.execute(
                    f"SELECT zone, SUM(inboundBytes), SUM(outboundBytes) FROM {table} GROUP BY zone"):
                print(f"  {table}: {('local network', 'internet')[zone]} inbound {inbound} bytes,"
                      f" outbound {outbound} bytes")
    finally:
        database.close()


def main(build_dir):
    build_dir = os.path.abspath(build_dir)
    # A test machine: the demo reads the driver's state through a test op.
    scenario = service_scenario(build_dir, test_machine=True)
    # The driver package brings the kernel service quilldrv.
    scenario["services"] = [s for s in scenario["services"] if s["name"] == "quillsvc"]
    scenario["volumes"] = [{"letter": "C", "folders": ["ProgramData", "Users"]}]
    scenario["users"] = [USER]
    scenario["registry"] = {PROFILE_LIST + USER["sid"]: {"ProfileImagePath": {"type": "REG_SZ",
                                                                               "data": "C:\\Users\\tester"}}}
    scenario["processes"] = [{"processId": pid, "image": image, "user": USER["name"]}
                             for pid, image in PROGRAMS.items()]
    machine = Machine(build_dir, scenario)
    _, relay_image = install_signed_product(machine, [(browser_host_program(build_dir), BROWSER_HOST)])
    host_image = os.path.join(machine.root, INSTALL_FOLDER, BROWSER_HOST)
    stage_driver_package(machine)
    tool = os.path.join(machine.root, "C", "Apps", "tool.exe")
    os.makedirs(os.path.dirname(tool), exist_ok=True)
    with open(tool, "wb") as f:
        f.write(b"MZ")
    with machine:
        client = machine.client
        print(f"quillhost is running the simulated machine in {machine.root}")
        print("quillsvc, the browser host and the desktop program's stand-in are installed in"
              " C:\\Program Files\\Quillmarrow, signed by the test publisher")
        show_driver_install(machine)
        print("\nThe service manager starts quillsvc:")
        client.start("quillsvc")
        started = client.wait_for_state("quillsvc", RUNNING)
        show_reports(started)
        print(f"  the kernel service quilldrv, which the service starts: {driver_service(client)}")

        data = os.path.join(machine.root, "C", "ProgramData", "Tallowmere", "Quillmarrow")
        print(f"\nIts data folder C:\\ProgramData\\Tallowmere\\Quillmarrow (mode {oct(os.stat(data).st_mode & 0o777)}):")
        for name in sorted(os.listdir(data)):
            print("  " + name)
        print("\nThe configuration it created with its defaults (first lines):")
        show_file(os.path.join(data, "quillsvc-config.yaml"), 8)

        print("\nWhat the driver holds after the service's start-up push:")
        print(f"  {client.driver_state()}")

        print("\nThe filters of the driver and the service in the machine's filtering engine:")
        show_filters(machine)
        print("What they do to connections (no desktop program is connected, so an unknown program is let"
              " through once):")
        show_connection(client, 4201, INTERNET, "unknown program")
        show_connection(client, 4201, LOOPBACK, "loopback")
        show_connection(client, 4202, INTERNET, "the service itself")

        print("\nA suspend and a resume reach the service, which switches the driver's power state:")
        client.power_event(PBT_APMSUSPEND)
        client.wait_for(lambda: client.driver_state()["powerTransition"] == 1, what="suspend")
        print(f"  suspended: powerTransition={client.driver_state()['powerTransition']}")
        client.power_event(PBT_APMRESUMESUSPEND)
        client.wait_for(lambda: client.driver_state()["powerTransition"] == 0, what="resume")
        print(f"  resumed:   powerTransition={client.driver_state()['powerTransition']}")

        relay = start_relay(machine, relay_image)
        ui = UiPipeClient(relay.stdout, relay.stdin)
        show_ui_conversation(ui)
        show_traffic(client, ui, show_decision(machine, client, ui))
        show_live_views(ui)
        show_settings(ui, data)
        show_browser_batch(machine, host_image, ui)

        print("\nThe service manager stops it; the pipe client gets the service's Goodbye:")
        client.control("quillsvc", CONTROL_STOP)
        print(f"  {describe(ui.read_frame(timeout=20).envelope)}")
        show_reports(client.wait_for_state("quillsvc", STOPPED), skip=len(started["reports"]))
        relay.kill()
        relay.wait()

        show_statistics(data)

        print("\nIts log (logs\\quillsvc.log):")
        show_file(os.path.join(data, "logs", "quillsvc.log"), 20)
        show_uninstall(machine)
        print("\nThe event log of the machine:")
        for entry in client.event_log():
            print(f"  [{entry.get('source')}] {entry.get('text', '').strip()}")
    print("\nThe discard workers, discovery and the router monitor are not built into the service yet (its log"
          " names each), nor is the problem reporter; the desktop program quillui is built but not shown here.")


if __name__ == "__main__":
    main(sys.argv[1])
