#!/usr/bin/python3
"""The SSDP search and the WS-Discovery probe against miniupnpd and wsdd.

Makes the two network namespaces of capture_announcements.py (the peers' at
10.77.0.1, the listener's at 10.77.0.2), starts miniupnpd and wsdd in the
first and tcpdump on the listener's link, and runs the discovery client
(tests/e2e/discovery_client.cc) in the second: one SSDP search with
description fetches and two WS-Discovery probes. Checks the SSDP records
against what miniupnpd was configured to say, what wsdd logged of the two
Probes, and the sizes of the requests on the wire. The peers are stopped by their process ids and both namespaces are
deleted on every path; the run takes at most 60 s.

Usage: sweep_peers.py DISCOVERY_CLIENT WORKDIR
Exit status 0 when every check holds, 77 when this machine cannot make
network namespaces, 1 otherwise.
"""
import json
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from capture_announcements import (PEER_ADDRESS, SKIP, World, listening, start_miniupnpd, wait_for,  # noqa: E402
                                   why_no_namespaces, write_peer_files)
from pcap_packets import UDP, read_packets  # noqa: E402

DEADLINE_SECONDS = 60


def udp_payload_sizes(pcap, destination_port):
    """Sizes of the UDP payloads to `destination_port` in a pcap file."""
    return [len(p.payload) for p in read_packets(pcap) if p.protocol == UDP and p.destination_port == destination_port]


def facts(record):
    return {key: value for key, value in record["metadata"]}


def client(world, program, *args):
    done = subprocess.run(("ip", "netns", "exec", world.listener_ns, program) + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=20)
    if done.returncode != 0:
        raise RuntimeError(f"the discovery client failed ({done.returncode}): {done.stderr}")
    return [r for r in json.loads(done.stdout) if r["address"] == PEER_ADDRESS]


def check(problems, condition, text):
    if not condition:
        problems.append(text)


def end_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGINT, end_on_signal)
    if len(sys.argv) != 3:
        print(__doc__)
        return 1
    program = sys.argv[1]
    workdir = pathlib.Path(sys.argv[2]).resolve()
    # Each run starts from an empty folder: the peers' files are written anew.
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    unavailable = why_no_namespaces("qmsweep")
    if unavailable:
        print("skipped:", unavailable)
        return SKIP
    missing = [tool for tool in ("ip", "wsdd", "miniupnpd", "tcpdump") if not shutil.which(tool)]
    if missing:
        print("the real-peer test needs", ", ".join(missing), "(scripts/setup installs them)")
        return 1
    started = time.monotonic()
    world = World(workdir)
    world.state.mkdir(exist_ok=True)
    problems = []
    try:
        world.make_namespaces()
        write_peer_files(world)
        state = world.state
        pcap = workdir / "listener.pcap"
        world.start("tcpdump", world.listener_ns, "tcpdump", "-i", world.listener_link, "-U", "-w", str(pcap), "udp")
        # -v -v: wsdd logs each Probe it takes with its MessageID, and why it answers none.
        world.start("wsdd", world.peers_ns, "wsdd", "-v", "-v", "-i", world.peer_link, "-4", "-n", "WSDBOX", "-s")
        start_miniupnpd(world)
        if not wait_for(lambda: listening(world, udp=(3702, 1900), tcp=(5000,)), started + 20) or not pcap.exists():
            raise RuntimeError(f"the peers did not start listening (their logs are in {state})")

        ssdp = client(world, program, "ssdp", "450", "1")
        check(problems, ssdp, "miniupnpd did not answer the search")
        described = [facts(r) for r in ssdp if "friendlyName" in facts(r)]
        check(problems, described and described[0]["friendlyName"] == "Quill Test Gateway",
              f"no description with the gateway's friendlyName: {ssdp}")
        if described:
            check(problems, "manufacturer" in described[0] and "modelName" in described[0],
                  f"the description lacks manufacturer or modelName: {described[0]}")
            check(problems, described[0]["location"].startswith(f"http://{PEER_ADDRESS}:5000/"),
                  f"unexpected location {described[0]['location']}")

        # wsdd 0.7 answers only a Probe that names wsdp:Device in wsd:Types; the
        # Probe sent here has none, so wsdd takes both and answers neither.
        # What it logs shows that each Probe carried a fresh MessageID.
        for _ in ("first", "second"):
            check(problems, client(world, program, "wsd", "450") == [], "wsdd answered a Probe without Types")
        log = (state / "wsdd.log").read_text(errors="replace")
        taken = re.findall(r'"Probe (urn:uuid:[0-9a-f-]{36}) UDP"', log)
        check(problems, len(taken) == 2 and taken[0] != taken[1], f"wsdd did not take two Probes with two ids: {taken}")
        check(problems, "known message" not in log, "wsdd dropped a Probe as a repeat")
        check(problems, log.count("lacks wsd:Types") == 2, "wsdd gave another reason for not answering")
        time.sleep(0.5)  # tcpdump writes each packet at once (-U); let the last one land
        world.stop("tcpdump")
        searches = udp_payload_sizes(pcap, 1900)
        probes = udp_payload_sizes(pcap, 3702)
        check(problems, 94 in searches, f"no 94-byte M-SEARCH on the wire: {searches}")
        check(problems, probes.count(482) >= 2, f"no two 482-byte Probes on the wire: {probes}")
        for name in ("wsdd", "miniupnpd"):
            world.stop(name)
    finally:
        world.tear_down()
    if problems:
        print("\n".join(problems))
        return 1
    print(f"miniupnpd answered as configured and wsdd took both Probes in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
