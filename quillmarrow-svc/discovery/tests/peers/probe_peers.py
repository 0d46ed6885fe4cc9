#!/usr/bin/python3
"""Runs the active probes (probe_client) against independent peers, for the
real-peer tests of the enrichment.

Makes the two network namespaces of capture_announcements.py (10.77.0.1 for
the peers, 10.77.0.2 for the prober, joined by a veth pair, nothing linked
to the machine's own interfaces) and, in the peers' one, runs in turn:
  1. nmbd (netbios name TESTNAS), dnsmasq on port 5355 with a PTR record,
     a member of the LLMNR group (so that the kernel takes its datagrams)
     and socat holding TCP ports 22 and 8080 open; the kernel's default TTL
     set to 64 and then 128 for the echo;
  2. avahi-daemon with a _device-info._tcp service (model=Box 9);
  3. python3-zeroconf (zeroconf_device_info.py), the same facts.
Each probe's output goes to OUTDIR/<name>.json, nmblookup -A's to
OUTDIR/nmblookup.txt. Peers are stopped by their process ids; both
namespaces are deleted on every path; the run takes at most 60 s.

Usage: probe_peers.py OUTDIR PROBE_CLIENT
Exit status 0 when every step ran, 77 when this machine cannot make network
namespaces (the message says why), 1 otherwise.
"""
import pathlib
import shutil
import signal
import subprocess
import sys
import time

from capture_announcements import HERE, PEER_ADDRESS, PYTHON, SKIP, World, run, wait_for, why_no_namespaces

DEADLINE_SECONDS = 60
PTR_NAME = "1.0.77.10.in-addr.arpa"


class ProbeWorld(World):
    def __init__(self, outdir, client):
        super().__init__(outdir, "qmprobe", "qmp")
        self.client = client

    def probe(self, name, *args, timeout=15):
        """Runs probe_client in the listener's namespace; its JSON goes to OUTDIR/<name>.json."""
        result = subprocess.run(("ip", "netns", "exec", self.listener_ns, self.client) + args,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
        (self.outdir / f"{name}.json").write_text(result.stdout)
        if result.returncode != 0:
            raise RuntimeError(f"probe {name} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout.strip()

    def set_default_ttl(self, ttl):
        run("ip", "netns", "exec", self.peers_ns, "sysctl", "-q", f"net.ipv4.ip_default_ttl={ttl}")


def write_samba_conf(world):
    state = world.state / "samba"
    for folder in ("lock", "state", "cache", "pid", "private", "ncalrpc", "log"):
        (state / folder).mkdir(parents=True, exist_ok=True)
    conf = state / "smb.conf"
    conf.write_text(
        "[global]\nnetbios name = TESTNAS\nworkgroup = QUILLTEST\nserver role = standalone server\n"
        f"interfaces = {world.peer_link}\nbind interfaces only = yes\ndisable netbios = no\n"
        "local master = no\npreferred master = no\ndomain master = no\nwins support = no\ndns proxy = no\n"
        f"lock directory = {state}/lock\nstate directory = {state}/state\ncache directory = {state}/cache\n"
        f"pid directory = {state}/pid\nprivate dir = {state}/private\nncalrpc dir = {state}/ncalrpc\n"
        f"log file = {state}/log/%m.log\n")
    return conf


def write_avahi_files(world):
    services = world.state / "avahi-services"
    services.mkdir(parents=True, exist_ok=True)
    (world.state / "avahi.conf").write_text(
        "[server]\nhost-name=avahi-box\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
        f"allow-interfaces={world.peer_link}\nenable-dbus=no\nratelimit-burst=1000\n"
        "[wide-area]\nenable-wide-area=no\n[publish]\npublish-addresses=yes\npublish-hinfo=no\n"
        "publish-workstation=no\npublish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n[reflector]\n[rlimits]\n")
    (services / "device-info.service").write_text(
        "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
        "<service-group><name>avahi-box</name><service><type>_device-info._tcp</type><port>0</port>"
        "<txt-record>model=Box 9</txt-record></service></service-group>\n")
    return services


def start_nmbd(world, until):
    """nmbd (netbios name TESTNAS) in the peers' namespace, once it answers
    nmblookup -A from the other one; returns what nmblookup printed."""
    conf = write_samba_conf(world)
    world.start("nmbd", world.peers_ns, "nmbd", "-F", "--debug-stdout", "--no-process-group", "-s", str(conf))
    answered = [""]

    def nmbd_answers():
        answered[0] = run("ip", "netns", "exec", world.listener_ns, "nmblookup", "-A", PEER_ADDRESS, check=False).stdout
        return "TESTNAS" in answered[0]

    if not wait_for(nmbd_answers, until):
        raise RuntimeError(f"nmbd did not answer nmblookup -A: {answered[0]} (its log is in {world.state})")
    return answered[0]


def end_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def first_step(world, until):
    world.start("dnsmasq", world.peers_ns, "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                "--no-hosts", "--pid-file=", "--user=root", "--port=5355", f"--ptr-record={PTR_NAME},ptr.peer.lan")
    world.start("llmnr-member", world.peers_ns, PYTHON, "-c",
                "import socket,time;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
                f"s.setsockopt(socket.IPPROTO_IP,socket.IP_ADD_MEMBERSHIP,socket.inet_aton('224.0.0.252')"
                f"+socket.inet_aton('{PEER_ADDRESS}'));time.sleep(60)")
    for port in (22, 8080):
        world.start(f"socat-{port}", world.peers_ns, "socat", f"TCP4-LISTEN:{port},bind={PEER_ADDRESS},reuseaddr,fork",
                    "SYSTEM:true")
    (world.outdir / "nmblookup.txt").write_text(start_nmbd(world, until))
    world.set_default_ttl(64)
    world.probe("enrich-64", "enrich", PEER_ADDRESS, "echo")
    world.set_default_ttl(128)
    world.probe("enrich-128", "enrich", PEER_ADDRESS, "echo")
    world.probe("ptr-group", "ptr", "224.0.0.252", "5355", PTR_NAME)
    world.probe("ptr-unicast", "ptr", PEER_ADDRESS, "5355", PTR_NAME)
    world.probe("tcp", "tcp", PEER_ADDRESS, "22", "8080", "23")
    for name in ("socat-22", "socat-8080", "llmnr-member", "dnsmasq", "nmbd"):
        world.stop(name)


def mdns_step(world, name, until, *command):
    world.start(name, world.peers_ns, *command)
    # The host name is published before the device-info service has been
    # probed for: asked until the model comes too.
    if not wait_for(lambda: '"model"' in world.probe(f"mdns-{name}", "mdns", PEER_ADDRESS), until):
        raise RuntimeError(f"{name} gave no unicast mDNS answer with a model (its log is in {world.state})")
    world.stop(name)


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGINT, end_on_signal)
    if len(sys.argv) != 3:
        print(__doc__)
        return 1
    outdir = pathlib.Path(sys.argv[1]).resolve()
    outdir.mkdir(parents=True, exist_ok=True)
    client = str(pathlib.Path(sys.argv[2]).resolve())
    unavailable = why_no_namespaces("qmprobe")
    if unavailable:
        print("skipped:", unavailable)
        return SKIP
    missing = [tool for tool in ("ip", "nmbd", "nmblookup", "dnsmasq", "socat", "avahi-daemon") if not shutil.which(tool)]
    if missing:
        print("the real-peer fixture needs", ", ".join(missing), "(scripts/setup installs them)")
        return 1
    started = time.monotonic()
    world = ProbeWorld(outdir, client)
    world.state.mkdir(exist_ok=True)
    try:
        world.make_namespaces()
        first_step(world, started + 25)
        services = write_avahi_files(world)
        # ip netns exec gives avahi a mount namespace of its own: its service
        # and run folders are bound there without touching the machine's.
        mdns_step(world, "avahi", started + 40, "sh", "-c",
                  f"mount --bind {services} /etc/avahi/services && mount -t tmpfs qmprobe /run && "
                  "mkdir /run/avahi-daemon && "
                  f"exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f {world.state}/avahi.conf")
        mdns_step(world, "zeroconf", started + DEADLINE_SECONDS - 5, PYTHON, str(HERE / "zeroconf_device_info.py"),
                  PEER_ADDRESS)
        print(f"probed the peers in {time.monotonic() - started:.1f} s")
        return 0
    except (RuntimeError, subprocess.SubprocessError) as error:
        print(error)
        return 1
    finally:
        world.tear_down()


if __name__ == "__main__":
    sys.exit(main())
