#!/usr/bin/env python3
"""Announces the printer with python3-zeroconf on ADDRESS until SIGTERM:
Office Printer._ipp._tcp.local. on printer.local., port 631, TXT md=LaserJet 400.

Usage: zeroconf_printer.py ADDRESS
"""
import signal
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    address = sys.argv[1]
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    zeroconf = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    info = ServiceInfo("_ipp._tcp.local.", "Office Printer._ipp._tcp.local.", port=631,
                       properties={"ty": "LaserJet", "md": "LaserJet 400"}, server="printer.local.",
                       addresses=[socket.inet_aton(address)])
    zeroconf.register_service(info)
    stop.wait(55)
    zeroconf.unregister_service(info)
    zeroconf.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
