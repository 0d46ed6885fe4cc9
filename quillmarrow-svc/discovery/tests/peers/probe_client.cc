// Runs one of the active probes on the real back end and prints what it
// found as JSON, for the real-peer tests: probe_peers.py starts it inside
// the listener's network namespace.
//
//   probe_client enrich ADDRESS [echo] [mdns]   EnrichHost's records
//   probe_client ptr DESTINATION PORT NAME      QueryDnsPointerRecords' records
//   probe_client mdns ADDRESS                   QueryUnicastMdns' record or null
//   probe_client tcp ADDRESS PORT...            {"PORT": open, ...}
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ip_address_parser.h"
#include "discovery/active_discovery.h"
#include "platform/sockets.h"

namespace {

using nlohmann::json;
using quill::LocalDeviceDetection;

constexpr std::int32_t kTimeoutMs = 1500;

json RecordJson(const LocalDeviceDetection& record) {
  json facts = json::array();
  for (const auto& fact : record.metadata) facts.push_back({fact.key, fact.value});
  json services = json::array();
  for (const auto& service : record.services) {
    services.push_back({service.transport, service.port, service.serviceName, service.state});
  }
  return {{"source", record.source},
          {"address", std::to_string(record.ipAddr[0]) + "." + std::to_string(record.ipAddr[1]) + "." +
                          std::to_string(record.ipAddr[2]) + "." + std::to_string(record.ipAddr[3])},
          {"remotePort", record.remotePort},
          {"metadata", facts},
          {"services", services}};
}

json RecordsJson(const std::vector<LocalDeviceDetection>& records) {
  json list = json::array();
  for (const LocalDeviceDetection& record : records) list.push_back(RecordJson(record));
  return list;
}

std::optional<LocalDeviceDetection> Host(const std::string& text) {
  const auto address = quill::ParseIpv4Text(text);
  if (!address) return std::nullopt;
  LocalDeviceDetection host;
  host.addressFamily = 4;
  for (std::size_t i = 0; i < 4; ++i) host.ipAddr[i] = (*address)[i];
  return host;
}

int Usage() {
  std::cerr << "usage: probe_client enrich|ptr|mdns|tcp ...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || quill::platform::EnsureWinsockStarted() != 0) return Usage();
  const auto now = std::chrono::system_clock::now();
  const std::string& probe = args[0];
  json out;
  if (probe == "ptr" && args.size() == 4) {
    out = RecordsJson(quill::QueryDnsPointerRecords(now, args[1], static_cast<std::uint16_t>(std::stoi(args[2])),
                                                    args[3], "llmnr", kTimeoutMs));
  } else if (const auto host = Host(args[1])) {
    if (probe == "enrich") {
      quill::HostProbeSwitches switches;
      for (std::size_t i = 2; i < args.size(); ++i) {
        switches.icmpEcho = switches.icmpEcho || args[i] == "echo";
        switches.unicastMdns = switches.unicastMdns || args[i] == "mdns";
      }
      out = RecordsJson(quill::EnrichHost(*host, now, kTimeoutMs, 500, switches, {}));
    } else if (probe == "mdns") {
      const auto record = quill::QueryUnicastMdns(*host, now, kTimeoutMs);
      out = record ? RecordJson(*record) : json(nullptr);
    } else if (probe == "tcp") {
      out = json::object();
      for (std::size_t i = 2; i < args.size(); ++i) {
        out[args[i]] = quill::TcpConnectProbe(*host, static_cast<std::uint16_t>(std::stoi(args[i])), 500);
      }
    } else {
      return Usage();
    }
  } else {
    return Usage();
  }
  std::cout << out.dump() << std::endl;
  return 0;
}
