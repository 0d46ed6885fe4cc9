"""miniupnpd and nmbd in network namespaces of the test's own, for the
discovery client's end-to-end test: the discovery client runs against them
on the real back end while tcpdump records the link, and what the peers
sent back to its queries is kept for quillhost's devices.

The namespaces, the link and the peers' starts are those of the discovery
peer tests (quillmarrow-svc/discovery/tests/peers): the peers at 10.77.0.1,
the client at 10.77.0.2, nothing linked to the machine's own interfaces.
The peers are stopped by their process ids and both namespaces deleted on
every path.
"""
import collections
import pathlib
import shutil
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "quillmarrow-svc/discovery/tests/peers"))
from capture_announcements import (LISTENER_ADDRESS, PEER_ADDRESS, World, listening, start_miniupnpd,  # noqa: E402
                                   wait_for, why_no_namespaces, write_peer_files)
from pcap_packets import ICMP, TCP, UDP, read_packets, tcp_stream  # noqa: E402
from probe_peers import start_nmbd  # noqa: E402
from sweep_peers import client  # noqa: E402

NAMESPACE_PREFIX = "qmcapt"
TOOLS = ("ip", "miniupnpd", "nmbd", "nmblookup", "tcpdump")
SSDP_GROUP = "239.255.255.250"
ICMP_ECHO_REPLY = 0

# What the peers sent to the client's first queries: `search_answers` as
# (milliseconds after the M-SEARCH, datagram), `description` as (port,
# request target, status, content type, body) of the first description fetch.
Captures = collections.namedtuple("Captures", "search_answers description node_status_answer echo_ttl")


def _first(packets, what, **fields):
    for packet in packets:
        if all(getattr(packet, name) == value for name, value in fields.items()):
            return packet
    raise RuntimeError(f"the capture has no {what}")


def _search_answers(packets):
    search = _first([p for p in packets if p.payload.startswith(b"M-SEARCH ")], "M-SEARCH", protocol=UDP,
                    source=LISTENER_ADDRESS, destination=SSDP_GROUP, destination_port=1900)
    answers = [(round((p.time - search.time) * 1000), p.payload) for p in packets
               if p.protocol == UDP and (p.source, p.source_port, p.destination, p.destination_port) ==
               (PEER_ADDRESS, 1900, LISTENER_ADDRESS, search.source_port)]
    if not answers:
        raise RuntimeError("miniupnpd did not answer the M-SEARCH")
    return answers


def _header(message, name):
    for line in message.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower().encode():
            return value.strip().decode()
    return None


def _description(packets, location):
    port = urllib.parse.urlsplit(location).port or 80
    get = _first([p for p in packets if p.payload.startswith(b"GET ")], "description request", protocol=TCP,
                 source=LISTENER_ADDRESS, destination=PEER_ADDRESS, destination_port=port)
    request = tcp_stream(packets, LISTENER_ADDRESS, get.source_port, PEER_ADDRESS, port)
    response = tcp_stream(packets, PEER_ADDRESS, port, LISTENER_ADDRESS, get.source_port)
    head, _, body = response.partition(b"\r\n\r\n")
    length = _header(response, "Content-Length")
    if not head.startswith(b"HTTP/1.") or length is None or len(body) < int(length):
        raise RuntimeError(f"miniupnpd's description answer is not whole: {response[:200]!r}")
    return port, request.split(b" ")[1].decode(), int(head.split(b" ")[1]), _header(response, "Content-Type"), \
        body[:int(length)].decode()


def _node_status_answer(packets):
    query = _first(packets, "node status query", protocol=UDP, source=LISTENER_ADDRESS, destination=PEER_ADDRESS,
                   destination_port=137)
    return _first(packets, "node status answer", protocol=UDP, source=PEER_ADDRESS, source_port=137,
                  destination=LISTENER_ADDRESS, destination_port=query.source_port).payload


def _echo_ttl(packets):
    replies = [p for p in packets if p.protocol == ICMP and p.payload[:1] == bytes([ICMP_ECHO_REPLY])]
    return _first(replies, "echo reply", source=PEER_ADDRESS, destination=LISTENER_ADDRESS).ttl


def read_captures(pcap):
    packets = read_packets(pcap)
    answers = _search_answers(packets)
    location = _header(answers[0][1], "LOCATION")
    if location is None:
        raise RuntimeError("miniupnpd's search answer has no LOCATION")
    return Captures(answers, _description(packets, location), _node_status_answer(packets), _echo_ttl(packets))


def _run_world(world, program, runs, until):
    write_peer_files(world)
    start_miniupnpd(world)
    start_nmbd(world, until)
    if not wait_for(lambda: listening(world, udp=(1900,), tcp=(5000,)), until):
        raise RuntimeError("miniupnpd did not start listening")
    # Started once the peers answer: nmblookup's own query stays off the capture.
    pcap = world.outdir / "client.pcap"
    world.start("tcpdump", world.listener_ns, "tcpdump", "-i", world.listener_link, "-U", "-w", str(pcap))
    if not wait_for(pcap.exists, until):
        raise RuntimeError("tcpdump did not start")
    records = {name: client(world, program, *arguments) for name, arguments in runs.items()}
    time.sleep(0.3)  # tcpdump writes each packet at once (-U); let the last one land
    world.stop("tcpdump")
    return records, read_captures(pcap)


def why_unavailable():
    """Why this machine cannot make the namespaces (the test skips), or None."""
    return why_no_namespaces(NAMESPACE_PREFIX)


def run_against_peers(program, runs, seconds):
    """Runs the discovery client `program` once with each of `runs` (name ->
    arguments, naming PEER_ADDRESS) in the client's namespace; returns the
    records of each run that concern the peers' address, and the Captures.
    The caller has asked why_unavailable() first."""
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        raise RuntimeError(f"the peers need {', '.join(missing)} (scripts/setup installs them)")
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="quill-discovery-peers-"))
    world = World(workdir, NAMESPACE_PREFIX, "qmc")
    world.state.mkdir()
    failed = False
    try:
        world.make_namespaces()
        return _run_world(world, program, runs, time.monotonic() + seconds)
    except Exception as error:
        # A failed run keeps its folder: the peers' logs tell why.
        failed = True
        raise RuntimeError(f"{error} (the peers' logs are in {world.state})") from error
    finally:
        world.tear_down()
        if not failed:
            shutil.rmtree(workdir)
