"""Address names with the real quillhost and quillsvc: the machine's DNS client cache (from the scenario) and
its completed-query events (the test op dnsClientEvent) reach the service's address metadata through its
event-trace session and its WMI cache read, and the UI pipe's "dns.lookup_ip_names" and
"dns.query_ip_metadata" answer with them. An IPv4-mapped address of an event and the plain IPv4 address of
the cache name the same address; a broken event record is counted and stored nowhere.

Usage: test_address_names.py <build dir> [unittest options]
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillhost_client import service_scenario
from service_fixture import ServiceMachineTest, ui_client

BUILD_DIR = None
CONFIG = "appFirewallEnabled: false\n"
STARTED = "DNS lookup event session started"
STOPPED = "DNS lookup event session stopped; events=2 records=4"


def scenario():
    machine = service_scenario(BUILD_DIR, test_machine=True)
    machine["dnsCache"] = [
        {"name": "Cached.Example.Test", "data": "198.51.100.7", "type": 1, "status": 0, "timeToLive": 300},
        {"name": "alias.example.test", "data": "cached.example.test.", "type": 5, "status": 0, "timeToLive": 0},
    ]
    return machine


class AddressNames(ServiceMachineTest):
    def setUp(self):
        self.start_machine(BUILD_DIR, scenario(), CONFIG)

    def names(self, client, ip):
        reply = client.request("dns.lookup_ip_names", json.dumps({"items": [{"ip": ip}]})).envelope
        self.assertTrue(reply.success, reply.message)
        return [(entry["name"], entry["source"], entry["recordType"])
                for entry in json.loads(reply.message)["items"][0]["names"]]

    def test_cache_and_events_reach_the_name_queries(self):
        self.service.start()
        self.service.wait_for_log(STARTED)
        event = self.host.request("dnsClientEvent", queryName="Www.Example.Test.", queryType=28,
                                  queryResults="type: 5 edge.example.test;::ffff:198.51.100.7;2001:db8::9;")
        self.assertEqual(event["delivered"], 1)
        self.host.request("dnsClientEvent", userData="0102")
        with ui_client(self.machine, self.relay, self.service) as client:
            want = {("Cached.Example.Test", "dnsCache", "A"), ("alias.example.test", "dnsCache", "CNAME"),
                    ("Www.Example.Test.", "dnsQuery", "CNAME"), ("edge.example.test", "dnsQuery", "A")}
            self.host.wait_for(lambda: set(self.names(client, "198.51.100.7")) == want, timeout=20,
                               what="the names of 198.51.100.7")
            # The mapped form asks for the same address.
            self.assertEqual(set(self.names(client, "::ffff:198.51.100.7")), want)
            self.assertEqual(set(self.names(client, "2001:db8::9")),
                             {("Www.Example.Test.", "dnsQuery", "CNAME"), ("edge.example.test", "dnsQuery", "AAAA")})
            page = client.request("dns.query_ip_metadata", '{"source":"dnsQuery","sortBy":"dnsName",'
                                                           '"sortDirection":"asc"}').envelope
            self.assertTrue(page.success, page.message)
            listed = json.loads(page.message)
            self.assertEqual(listed["sources"], ["dnsCache", "dnsQuery"])
            self.assertEqual(listed["totalCount"], 4)
            self.assertEqual([row["dnsName"] for row in listed["rows"]][:1], ["edge.example.test"])
            refused = client.request("dns.lookup_ip_names", '{"items":[{"ip":"nope"}]}').envelope
            self.assertFalse(refused.success)
            self.assertEqual(refused.message, "Each item needs a valid IP address.")
        self.service.stop()
        self.assertIn(STOPPED, self.service.log())


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
