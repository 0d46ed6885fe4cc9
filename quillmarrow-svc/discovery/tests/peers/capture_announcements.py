#!/usr/bin/python3
"""Captures what independent discovery peers send, for the parser tests.

Makes two network namespaces joined by a veth pair (10.77.0.1/24 in the
peers' one, 10.77.0.2/24 in the listener's, 224.0.0.0/4 routed to the veth,
no default route, nothing linked to the machine's own interfaces), starts in
the first python3-zeroconf, avahi-daemon, wsdd, miniupnpd and dnsmasq, and in
the second a receiver (capture_receiver.py) that joins the mDNS, SSDP and
WS-Discovery groups, asks dnsmasq, and writes every datagram to a file of
OUTDIR named <protocol>-<n>-<sender>.bin. The peers are then stopped by
their process ids, so that wsdd says Bye and miniupnpd byebye. Both
namespaces are deleted on every path; the whole run takes at most 60 s.

Usage: capture_announcements.py OUTDIR
Exit status 0 when every peer's datagrams arrived, 77 when this machine
cannot make network namespaces (the message says why), 1 otherwise.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
DEADLINE_SECONDS = 60
PEER_ADDRESS = "10.77.0.1"
LISTENER_ADDRESS = "10.77.0.2"
SKIP = 77
# Debian's interpreter, which has python3-zeroconf.
PYTHON = "/usr/bin/python3"


def run(*args, check=True):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def why_no_namespaces(prefix):
    """Why this machine cannot make the fixture's namespaces (the test then
    skips), or None. Without `ip` the fixture's own check of its tools speaks."""
    if os.geteuid() != 0:
        return f"network namespaces need root, and this test runs as uid {os.geteuid()}"
    if not shutil.which("ip"):
        return None
    probe = f"{prefix}-probe-{os.getpid() % 100000}"
    made = run("ip", "netns", "add", probe, check=False)
    if made.returncode != 0:
        return "this machine cannot make a network namespace: " + made.stdout.strip()
    run("ip", "netns", "delete", probe, check=False)
    return None


class World:
    """The two namespaces, their link and the processes started in them."""

    def __init__(self, outdir, prefix="qmdisc", link_prefix="qmd"):
        # Each fixture names its namespaces and links apart: several may run at once.
        tag = os.getpid() % 100000
        self.outdir = outdir
        self.peers_ns = f"{prefix}-peers-{tag}"
        self.listener_ns = f"{prefix}-listen-{tag}"
        self.peer_link = f"{link_prefix}p{tag}"
        self.listener_link = f"{link_prefix}l{tag}"
        self.state = outdir / "peer-state"
        self.processes = []  # (name, Popen) in start order
        self.namespaces = []

    def make_namespaces(self):
        for name in (self.peers_ns, self.listener_ns):
            run("ip", "netns", "add", name)
            self.namespaces.append(name)
        run("ip", "link", "add", self.peer_link, "type", "veth", "peer", "name", self.listener_link)
        run("ip", "link", "set", self.peer_link, "netns", self.peers_ns)
        run("ip", "link", "set", self.listener_link, "netns", self.listener_ns)
        for ns, link, address in ((self.peers_ns, self.peer_link, PEER_ADDRESS),
                                  (self.listener_ns, self.listener_link, LISTENER_ADDRESS)):
            run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", ns, "addr", "add", f"{address}/24", "dev", link)
            run("ip", "-n", ns, "link", "set", link, "up", "multicast", "on")
            run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", link)
        # miniupnpd serves a gateway: its outside is a veth pair that stays inside the namespace.
        run("ip", "-n", self.peers_ns, "link", "add", "qmdext0", "type", "veth", "peer", "name", "qmdext1")
        run("ip", "-n", self.peers_ns, "addr", "add", "10.77.1.1/24", "dev", "qmdext0")
        run("ip", "-n", self.peers_ns, "link", "set", "qmdext0", "up")
        run("ip", "-n", self.peers_ns, "link", "set", "qmdext1", "up")

    def start(self, name, ns, *command):
        log = open(self.state / f"{name}.log", "wb")
        process = subprocess.Popen(("ip", "netns", "exec", ns) + command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        log.close()
        self.processes.append((name, process))
        return process

    def stop(self, name, timeout=2):
        for entry in list(self.processes):
            process_name, process = entry
            if process_name != name:
                continue
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            self.processes.remove(entry)

    def tear_down(self):
        for name, _ in reversed(list(self.processes)):
            self.stop(name, timeout=1)
        for ns in reversed(self.namespaces):
            run("ip", "netns", "delete", ns, check=False)
        self.namespaces.clear()


def write_peer_files(world):
    state = world.state
    (state / "services").mkdir(parents=True)
    (state / "avahi.conf").write_text(
        "[server]\nhost-name=avahi-box\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
        f"allow-interfaces={world.peer_link}\nenable-dbus=no\nratelimit-burst=1000\n"
        "[wide-area]\nenable-wide-area=no\n[publish]\npublish-addresses=yes\npublish-hinfo=no\n"
        "publish-workstation=no\npublish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n[reflector]\n[rlimits]\n")
    (state / "services" / "box.service").write_text(
        "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
        "<service-group><name>Avahi Box Web</name><service><type>_http._tcp</type><port>8080</port>"
        "<txt-record>model=Box 9</txt-record></service></service-group>\n")
    (state / "miniupnpd.conf").write_text(
        f"ext_ifname=qmdext0\nlistening_ip={world.peer_link}\nport=5000\nenable_upnp=yes\nenable_natpmp=no\n"
        "secure_mode=yes\nsystem_uptime=no\nnotify_interval=30\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
        "friendly_name=Quill Test Gateway\nallow 1024-65535 10.77.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")


def start_miniupnpd(world):
    """miniupnpd in the peers' namespace with the configuration write_peer_files wrote."""
    state = world.state
    return world.start("miniupnpd", world.peers_ns, "miniupnpd", "-d", "-4", "-f", f"{state}/miniupnpd.conf",
                       "-P", f"{state}/miniupnpd.pid")


def listening(world, udp=(), tcp=()):
    """Whether the peers' namespace has sockets listening on every one of these ports."""
    for flags, ports in (("-lun", udp), ("-ltn", tcp)):
        if not ports:
            continue
        table = run("ip", "netns", "exec", world.peers_ns, "ss", "-H", flags).stdout
        bound = {line.split()[3].rpartition(":")[2] for line in table.splitlines() if len(line.split()) > 3}
        if not all(str(port) in bound for port in ports):
            return False
    return True


def wait_for(predicate, until):
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def captured(outdir, protocol, *markers):
    """Whether one datagram of `protocol` holds every marker."""
    for path in outdir.glob(f"{protocol}-*.bin"):
        data = path.read_bytes()
        if all(marker in data for marker in markers):
            return True
    return False


def end_on_signal(signum, _frame):
    # An ordinary exit, so that the namespaces are deleted on the way out.
    raise SystemExit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGINT, end_on_signal)
    if len(sys.argv) != 2:
        print(__doc__)
        return 1
    outdir = pathlib.Path(sys.argv[1]).resolve()
    outdir.mkdir(parents=True, exist_ok=True)
    unavailable = why_no_namespaces("qmdisc")
    if unavailable:
        print("skipped:", unavailable)
        return SKIP
    missing = [tool for tool in ("ip", "avahi-daemon", "wsdd", "miniupnpd", "dnsmasq") if not shutil.which(tool)]
    if missing:
        print("the real-peer fixture needs", ", ".join(missing), "(scripts/setup installs them)")
        return 1
    started = time.monotonic()
    # The announcements have 40 s; the stops (2 s each at most), the goodbyes
    # and the deletes keep the rest of the 60.
    until = started + DEADLINE_SECONDS - 20
    world = World(outdir)
    world.state.mkdir(exist_ok=True)
    try:
        world.make_namespaces()
        write_peer_files(world)
        receiver = world.start("receiver", world.listener_ns, PYTHON, str(HERE / "capture_receiver.py"),
                               str(outdir), world.listener_link, LISTENER_ADDRESS, PEER_ADDRESS)
        if not wait_for(lambda: (outdir / "receiver.ready").exists() or receiver.poll() is not None, until):
            raise RuntimeError("the receiver did not start")
        if receiver.poll() is not None:
            raise RuntimeError("the receiver ended at start")
        state = world.state
        world.start("dnsmasq", world.peers_ns, "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                    "--no-hosts", "--pid-file=", "--user=root", "--port=53", f"--listen-address={PEER_ADDRESS}",
                    "--bind-interfaces", "--ptr-record=1.0.77.10.in-addr.arpa,printer.lan",
                    "--srv-host=_ipp._tcp.lan,printer.lan,631", "--txt-record=printer.lan,md=LaserJet 400")
        world.start("zeroconf", world.peers_ns, PYTHON, str(HERE / "zeroconf_printer.py"), PEER_ADDRESS)
        # Its own mount namespace (ip netns exec makes one) gives avahi its
        # service folder and run folder without touching the machine's.
        world.start("avahi", world.peers_ns, "sh", "-c",
                    f"mount --bind {state}/services /etc/avahi/services && mount -t tmpfs qmdisc /run && "
                    "mkdir /run/avahi-daemon && "
                    f"exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f {state}/avahi.conf")
        world.start("wsdd", world.peers_ns, "wsdd", "-i", world.peer_link, "-4", "-n", "WSDBOX", "-s")
        start_miniupnpd(world)
        announced = {
            "zeroconf": lambda: captured(outdir, "mdns", b"Office Printer"),
            # avahi announces its host before the service: waits for the service's own.
            "avahi": lambda: captured(outdir, "mdns", b"avahi-box", b"Avahi Box Web", b"model=Box 9"),
            "wsdd": lambda: captured(outdir, "wsd", b"Hello"),
            "miniupnpd": lambda: captured(outdir, "ssdp", b"ssdp:alive"),
            "dnsmasq": lambda: len(list(outdir.glob("dns-*.bin"))) >= 3,
        }
        wait_for(lambda: all(check() for check in announced.values()), until)
        silent = [name for name, check in announced.items() if not check()]
        # The goodbyes come with the stops.
        for name in ("wsdd", "miniupnpd", "zeroconf", "avahi", "dnsmasq"):
            world.stop(name)
        goodbyes = {
            "wsdd": lambda: captured(outdir, "wsd", b"Bye"),
            "miniupnpd": lambda: captured(outdir, "ssdp", b"ssdp:byebye"),
        }
        wait_for(lambda: all(check() for check in goodbyes.values()), started + DEADLINE_SECONDS - 6)
        silent += [f"{name} (goodbye)" for name, check in goodbyes.items() if not check()]
        world.stop("receiver")
        if silent:
            print("no datagrams arrived from:", ", ".join(silent), f"(their logs are in {state})")
            return 1
        print(f"captured {len(list(outdir.glob('*.bin')))} datagrams in {time.monotonic() - started:.1f} s")
        return 0
    finally:
        world.tear_down()


if __name__ == "__main__":
    sys.exit(main())
