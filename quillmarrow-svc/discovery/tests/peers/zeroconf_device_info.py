#!/usr/bin/env python3
"""Answers mDNS with python3-zeroconf on ADDRESS until SIGTERM: the reverse
name of ADDRESS (PTR zc-printer.local.) and zc-printer._device-info._tcp.local.
(TXT model=Zero 7), as a printer that publishes its device info does.

zeroconf publishes only service records: the reverse PTR goes into its
registry as a service whose type is the reverse name, added after the
ServiceInfo checks, which accept only names under .local.

Usage: zeroconf_device_info.py ADDRESS
"""
import signal
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def reverse_name(address):
    return ".".join(reversed(address.split("."))) + ".in-addr.arpa."


def main():
    address = sys.argv[1]
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    zeroconf = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    device_info = ServiceInfo("_device-info._tcp.local.", "zc-printer._device-info._tcp.local.", port=0,
                              properties={"model": "Zero 7"}, server="zc-printer.local.",
                              addresses=[socket.inet_aton(address)])
    zeroconf.register_service(device_info)
    reverse = ServiceInfo("_reverse._tcp.local.", "zc-printer._reverse._tcp.local.", port=0,
                          server="zc-printer.local.", addresses=[socket.inet_aton(address)])
    reverse.type = reverse_name(address)
    reverse.name = "zc-printer.local."
    zeroconf.loop.call_soon_threadsafe(zeroconf.registry.async_add, reverse)
    stop.wait(55)
    zeroconf.unregister_service(device_info)
    zeroconf.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
