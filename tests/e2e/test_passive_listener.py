"""The service's passive discovery listener on the real back end against peers that announce live: a program of the
test (tests/e2e/passive_listener_client.cc) runs the listener in one network namespace of the test's own while
avahi-daemon, wsdd and miniupnpd announce in a second one, joined by a veth pair (the peers' fixture of
quillmarrow-svc/discovery/tests/peers: 10.77.0.1 and 10.77.0.2, no default route, nothing linked to the machine's
own interfaces). The listener delivers avahi's host with its service and model, wsdd's Hello with its endpoint and
miniupnpd's NOTIFYs with its USN and location, each from the peers' address; the peers and the listener are stopped
by their process ids, and both namespaces are deleted on every path.

Usage: test_passive_listener.py <build dir> [unittest options]
Exit status 77 (skipped) when this machine cannot make network namespaces.
"""

import json
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parents[1] / "quillmarrow-svc/discovery/tests/peers"))
from capture_announcements import (PEER_ADDRESS, World, start_miniupnpd, wait_for,  # noqa: E402
                                   why_no_namespaces, write_peer_files)
from quillhost_client import e2e_program  # noqa: E402

BUILD_DIR = None
NAMESPACE_PREFIX = "qmpass"
TOOLS = ("ip", "avahi-daemon", "wsdd", "miniupnpd")
ANNOUNCE_SECONDS = 40
MINIUPNPD_UUID = "uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07"


def delivered(log):
    """The detections the client printed so far (its lines other than "listening" and "stopped")."""
    try:
        text = log.read_text()
    except FileNotFoundError:
        return []
    # The client may be half way through a line: only whole lines count.
    whole = text[:text.rfind("\n") + 1].splitlines()
    return [json.loads(line) for line in whole if line.startswith("{")]


def facts(detection):
    return dict((key, value) for key, value in detection["metadata"])


def from_avahi(detection):
    return detection["source"] == "mdns" and facts(detection).get("hostname") == "avahi-box.local"


def from_wsdd(detection):
    return detection["source"] == "wsDiscovery" and facts(detection).get("endpoint", "").startswith("urn:uuid:")


def from_miniupnpd(detection):
    return detection["source"] == "ssdp" and facts(detection).get("usn", "").startswith(MINIUPNPD_UUID)


def listen_to_peers(workdir):
    """Runs the listener while the peers announce; what it delivered, once each peer was heard or the time is up."""
    world = World(workdir, NAMESPACE_PREFIX, "qmq")
    world.state.mkdir()
    try:
        world.make_namespaces()
        write_peer_files(world)
        log = world.state / "listener.log"
        until = time.monotonic() + ANNOUNCE_SECONDS
        listener = world.start("listener", world.listener_ns, e2e_program(BUILD_DIR, "e2e_passive_listener_client"),
                               str(ANNOUNCE_SECONDS + 10))
        if not wait_for(lambda: "listening" in log.read_text() or listener.poll() is not None, until):
            raise AssertionError("the listener did not start")
        if listener.poll() is not None:
            raise AssertionError(f"the listener ended at start: {log.read_text()}")
        state = world.state
        # Its own mount namespace (ip netns exec makes one) gives avahi its service and run folders.
        world.start("avahi", world.peers_ns, "sh", "-c",
                    f"mount --bind {state}/services /etc/avahi/services && mount -t tmpfs qmpass /run && "
                    "mkdir /run/avahi-daemon && "
                    f"exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f {state}/avahi.conf")
        world.start("wsdd", world.peers_ns, "wsdd", "-i", world.peer_link, "-4", "-n", "WSDBOX", "-s")
        start_miniupnpd(world)
        heard = (from_avahi, from_wsdd, from_miniupnpd)
        wait_for(lambda: all(any(map(check, delivered(log))) for check in heard), until)
        for name in ("wsdd", "miniupnpd", "avahi"):
            world.stop(name)
        world.stop("listener")
        return delivered(log), log.read_text()
    finally:
        world.tear_down()


class PassiveListenerAgainstPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in TOOLS if not shutil.which(tool)]
        if missing:
            raise RuntimeError(f"the peers need {', '.join(missing)} (scripts/setup installs them)")
        workdir = pathlib.Path(tempfile.mkdtemp(prefix="quill-passive-peers-"))
        try:
            cls.detections, cls.output = listen_to_peers(workdir)
        except Exception as error:
            # A failed run keeps its folder: the peers' logs tell why.
            raise RuntimeError(f"{error} (the peers' logs are in {workdir / 'peer-state'})") from error
        shutil.rmtree(workdir)

    def heard(self, check):
        found = [d for d in self.detections if check(d)]
        self.assertTrue(found, f"nothing of that peer among {len(self.detections)} detections:\n{self.output}")
        return found

    def test_every_detection_is_a_passive_one_from_the_peers_address(self):
        self.assertTrue(self.output.rstrip().endswith("stopped"), self.output)
        self.assertTrue(self.detections)
        for detection in self.detections:
            self.assertEqual((detection["address"], detection["reason"], detection["evidenceLevel"]),
                             (PEER_ADDRESS, "passiveDiscovery", 55), detection)

    def test_avahi_announces_its_host_with_its_service_and_model(self):
        found = self.heard(lambda d: from_avahi(d) and "service" in facts(d))
        self.assertEqual({key: facts(found[0])[key] for key in ("hostname", "service", "deviceName", "model")},
                         {"hostname": "avahi-box.local", "service": "Avahi Box Web._http._tcp.local",
                          "deviceName": "Avahi Box Web", "model": "Box 9"})
        self.assertIn("mdns", [service[2] for service in found[0]["services"]])

    def test_wsdd_says_hello_with_its_endpoint_and_addresses(self):
        found = self.heard(from_wsdd)
        self.assertTrue(facts(found[0])["xAddrs"].startswith(f"http://{PEER_ADDRESS}:5357/"), found[0])
        self.assertIn("ws-discovery", [service[2] for service in found[0]["services"]])

    def test_miniupnpd_notifies_with_its_usn_and_location_once_per_fact(self):
        found = self.heard(from_miniupnpd)
        self.assertEqual({facts(d)["location"] for d in found}, {f"http://{PEER_ADDRESS}:5000/rootDesc.xml"})
        self.assertTrue(all("MiniUPnPd/" in facts(d)["server"] for d in found), found)
        # A repeat of one NOTIFY within five minutes is suppressed: each delivered one says something new.
        keys = [json.dumps(d["metadata"]) for d in found]
        self.assertEqual(len(keys), len(set(keys)), keys)


def main():
    global BUILD_DIR
    BUILD_DIR = sys.argv.pop(1)
    unavailable = why_no_namespaces(NAMESPACE_PREFIX)
    if unavailable:
        print("skipped:", unavailable)
        sys.exit(77)
    unittest.main()


if __name__ == "__main__":
    main()
