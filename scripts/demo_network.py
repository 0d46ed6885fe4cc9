"""The demo machine's local network: one Ethernet adapter on 192.168.1.0/24
behind the gateway router 192.168.1.1 (a neighbour of the machine), a
printer on 192.168.1.20 that answers an SSDP search with its description,
and a media player on 192.168.1.25 that only announces itself (an SSDP
NOTIFY). The service finds the first two at its start, the player from its
announcement, and a sweep of a small range asks what each offers."""

import json
import time

from demo_text import count, listing

INTERFACE = 7
ADAPTER = {"ifIndex": INTERFACE, "luid": 1688849860263936, "name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
           "friendlyName": "Ethernet", "ifType": 6, "operStatus": 1,
           "unicast": [{"address": "192.168.1.10", "prefixLength": 24}], "gateways": [{"address": "192.168.1.1"}]}
ROUTER, ROUTER_MAC = "192.168.1.1", "02:5e:10:00:00:01"
PRINTER, PLAYER = "192.168.1.20", "192.168.1.25"
SWEEP = ("192.168.1.1", "192.168.1.30")
SSDP_GROUP = "239.255.255.250"
PRINTER_UUID, PLAYER_UUID = "4d696e69-444c-164e-9d41-00113201a020", "6e1f0c2a-5b7d-4c3e-8a9b-0c1d2e3f4a25"
DESCRIPTION = ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
               "<deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType>"
               "<friendlyName>Office printer</friendlyName><manufacturer>Example Imaging</manufacturer>"
               "<modelName>LaserJot 210</modelName><modelNumber>210</modelNumber>"
               f"<UDN>uuid:{PRINTER_UUID}</UDN></device></root>")


def ssdp_headers(first_line, kind, location, uuid, server):
    return (f"{first_line}\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: {location}\r\n"
            f"{kind}: upnp:rootdevice\r\nSERVER: {server}\r\nUSN: uuid:{uuid}::upnp:rootdevice\r\n\r\n")


SEARCH_ANSWER = ssdp_headers("HTTP/1.1 200 OK", "ST", f"http://{PRINTER}:80/desc.xml", PRINTER_UUID, "Printer/1.0 UPnP/1.0")
NOTIFY = ssdp_headers(f"NOTIFY * HTTP/1.1\r\nHOST: {SSDP_GROUP}:1900\r\nNTS: ssdp:alive", "NT",
                      f"http://{PLAYER}:8080/description.xml", PLAYER_UUID, "Linux/6.1 UPnP/1.0 MediaBox/2.0")


def scenario_fields(ssh_port):
    """The scenario's devices, routes and neighbours, the router's port 22 bridged to `ssh_port` on 127.0.0.1;
    the adapter follows with `setAdapters`."""
    router = {"address": ROUTER, "interfaceIndex": INTERFACE, "echoTtl": 64,
              "tcp": [{"port": 22, "state": "bridged", "bridgePort": ssh_port}, {"port": 80, "state": "open"}]}
    printer = {"address": PRINTER, "interfaceIndex": INTERFACE, "echoTtl": 64, "groups": [SSDP_GROUP],
               "udp": [{"port": 1900, "answers": [{"text": SEARCH_ANSWER}]}],
               "tcp": [{"port": 80, "state": "open"}, {"port": 631, "state": "open"}],
               "http": [{"port": 80, "path": "/desc.xml", "body": DESCRIPTION}]}
    player = {"address": PLAYER, "interfaceIndex": INTERFACE, "echoTtl": 64, "tcp": [{"port": 8080, "state": "open"}]}
    routes = [{"interfaceIndex": INTERFACE, "family": 4, "destination": "0.0.0.0", "prefixLength": 0,
               "nextHop": ROUTER, "metric": 25},
              {"interfaceIndex": INTERFACE, "family": 4, "destination": "192.168.1.0", "prefixLength": 24,
               "nextHop": "0.0.0.0", "metric": 256}]
    neighbours = [{"interfaceIndex": INTERFACE, "family": 4, "address": ROUTER, "mac": ROUTER_MAC, "state": 5}]
    return {"localNetwork": {"devices": [router, printer, player]}, "routes": routes, "neighbors": neighbours}


def network_text(sshd):
    return (f"its network: adapter Ethernet 192.168.1.10/24, gateway router {ROUTER} ({ROUTER_MAC}; its port 22 is"
            f" an sshd on 127.0.0.1:{sshd.port}, host key {sshd.fingerprint}), a printer on {PRINTER} and a media"
            f" player on {PLAYER}")


def switch_router_checks_on(story, ui):
    """Router key checks of SSH on port 22, as Settings' router security would switch them on."""
    settings = {"settings": {"enabled": True, "ports": [{"protocol": "ssh", "port": 22}]}}
    envelope = ui.request("router.configure", json.dumps(settings)).envelope
    story.fact("router.configure, key checks of the gateways' SSH (port 22) on: "
               + ("done; the monitor checks after its 30 s hold-off and keeps a key that a check 30 s later sees"
                  " again" if envelope.success
                  else f"refused, \"{envelope.message}\""))


def reply_json(ui, method, params):
    envelope = ui.request(method, json.dumps(params)).envelope
    if not envelope.success:
        raise RuntimeError(f"{method} failed: {envelope.message}")
    return envelope.message


def announce(client):
    """The player's NOTIFY, sent until the service's listener took it (it joins the group while it starts)."""
    deadline = time.monotonic() + 20
    while client.request("localNetworkAnnounce", address=PLAYER, destination=SSDP_GROUP, port=1900,
                         interfaceIndex=INTERFACE, data=NOTIFY.encode().hex())["reached"] == 0:
        if time.monotonic() > deadline:
            raise AssertionError("nothing listens on the SSDP group")
        time.sleep(0.1)


def device_text(device):
    name = device.get("displayName") or device.get("bestName")
    what = [device[key] for key in ("bestType", "bestManufacturer", "bestModel")
            if device.get(key) and device[key] != name]
    if device.get("isGateway"):
        what.append("the gateway")
    what.append(count(device.get("serviceCount", 0), "service"))
    return (f"\"{name}\" at " if name else "") + f"{device['ip']} ({', '.join(what)})"


def devices(ui):
    listed = json.loads(reply_json(ui, "local_devices.list", {}))
    return listed["devices"], listed.get("lastScan")


def wait_listed(ui, address, timeout=15):
    """Until local_devices.list shows a device with that address."""
    deadline = time.monotonic() + timeout
    while not any(device["ip"] == address for device in devices(ui)[0]):
        if time.monotonic() > deadline:
            raise AssertionError(f"local_devices.list shows no {address} within {timeout} s")
        time.sleep(0.1)


def finished_sweep(ui, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        scan = devices(ui)[1]
        if scan and scan["status"] != "running":
            return scan
        if time.monotonic() > deadline:
            raise AssertionError(f"the sweep did not end within {timeout} s: {scan}")
        time.sleep(0.3)


def addresses(ui):
    return listing(device["ip"] for device in devices(ui)[0]) or "nothing"


def show_local_devices(story, client, ui):
    story.section("Devices of the local network",
                  "At its start the service read the neighbour table and searched the SSDP group; the media player"
                  " announces itself. Then the client asks for a sweep of a small range.")
    wait_listed(ui, PRINTER)
    before = addresses(ui)
    started = time.monotonic()
    announce(client)
    wait_listed(ui, PLAYER)
    story.fact(f"local_devices.list: {before}; {time.monotonic() - started:.1f} s after the player's NOTIFY from"
               f" {PLAYER}: {addresses(ui)}")
    queued = reply_json(ui, "local_devices.try_hard_discovery",
                        {"startAddress": SWEEP[0], "endAddress": SWEEP[1], "timeoutMs": 200})
    started = time.monotonic()
    scan = finished_sweep(ui)
    story.fact(f"local_devices.try_hard_discovery {SWEEP[0]} to {SWEEP[1]}: \"{queued}\"; the sweep of"
               f" {count(scan['candidateHostCount'], 'address', 'addresses')} {scan['status']} in"
               f" {time.monotonic() - started:.0f} s with {count(scan['detectionCount'], 'finding')} and"
               f" {count(scan['serviceCount'], 'service')}; the devices now: "
               + listing(device_text(device) for device in devices(ui)[0]))
