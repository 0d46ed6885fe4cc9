// A program of the machine that runs the service's active discovery once
// and prints its records as one JSON array on stdout, so that a test can
// hold them against what independent peers or the simulated machine's
// devices answer. Reaches the network through the platform only: quillhost's
// local network when QUILL_HOST_SOCKET is set, else real sockets (loopback
// and the test namespaces).
//
//   ssdp <timeoutMs> <fetch 0|1>
//   wsd <timeoutMs>
//   enrich <timeoutMs> <active 0|1> <dotted address>...
//   tryhard <first> <last> <probeTimeoutMs> <icmp 0|1> <port,port,...>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/active_discovery.h"
#include "platform/sockets.h"

namespace {

using nlohmann::json;

std::uint32_t HostOrder(const std::string& dotted) {
  std::uint32_t value = 0;
  std::istringstream parts(dotted);
  for (std::string part; std::getline(parts, part, '.');) value = (value << 8) | (std::stoul(part) & 0xFF);
  return value;
}

quill::LocalDeviceDetection Host(const std::string& dotted) {
  quill::LocalDeviceDetection host;
  host.source = "neighbor";
  host.addressFamily = 4;
  const std::uint32_t a = HostOrder(dotted);
  host.ipAddr = {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                 static_cast<std::uint8_t>(a)};
  return host;
}

json ToJson(const std::vector<quill::LocalDeviceDetection>& records) {
  json list = json::array();
  for (const auto& r : records) {
    json metadata = json::array();
    for (const auto& m : r.metadata) metadata.push_back({m.key, m.value});
    json services = json::array();
    for (const auto& s : r.services) services.push_back({s.transport, s.port, s.serviceName, s.state});
    list.push_back({{"source", r.source},
                    {"reason", r.reason},
                    {"address", std::to_string(r.ipAddr[0]) + "." + std::to_string(r.ipAddr[1]) + "." +
                                    std::to_string(r.ipAddr[2]) + "." + std::to_string(r.ipAddr[3])},
                    {"remotePort", r.remotePort},
                    {"metadata", metadata},
                    {"services", services}});
  }
  return list;
}

int Usage() {
  std::cerr << "usage: discovery_client ssdp <ms> <fetch> | wsd <ms> | enrich <ms> <active> <address>... | "
               "tryhard <first> <last> <ms> <icmp> <ports>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || quill::platform::EnsureWinsockStarted() != 0) return Usage();
  const auto now = std::chrono::system_clock::now();
  std::vector<quill::LocalDeviceDetection> records;
  if (args[0] == "ssdp" && args.size() == 3) {
    records = quill::SearchSsdp(now, std::stoi(args[1]), args[2] == "1");
  } else if (args[0] == "wsd" && args.size() == 2) {
    records = quill::ProbeWsDiscovery(now, std::stoi(args[1]));
  } else if (args[0] == "enrich" && args.size() >= 4) {
    quill::ActiveDiscovery discovery;
    discovery.probeTimeoutMs = std::stoi(args[1]);
    std::vector<quill::LocalDeviceDetection> hosts;
    for (std::size_t i = 3; i < args.size(); ++i) hosts.push_back(Host(args[i]));
    records = discovery.Enrich(hosts, now, args[2] == "1", {}, nullptr);
  } else if (args[0] == "tryhard" && args.size() == 6) {
    quill::ActiveDiscovery discovery;
    quill::TryHardDiscoveryOptions options;
    options.hasRange = true;
    options.startAddress = HostOrder(args[1]);
    options.endAddress = HostOrder(args[2]);
    options.probeTimeoutMs = std::stoi(args[3]);
    options.icmpEnabled = args[4] == "1";
    options.tcpPorts.clear();
    std::istringstream ports(args[5]);
    for (std::string port; std::getline(ports, port, ',');) options.tcpPorts.push_back(static_cast<std::uint16_t>(std::stoul(port)));
    records = discovery.TryHard({}, now, options, {});
  } else {
    return Usage();
  }
  std::cout << ToJson(records).dump() << std::endl;
  return 0;
}
