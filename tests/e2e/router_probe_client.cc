// A program on the simulated machine that finds the gateway routers and
// probes their services as the router watch does: the topology from the
// machine's adapters, routes and neighbours, then one probe per endpoint.
//
//   e2e_router_probe_client <data folder> <protocol>:<port>...
//   e2e_router_probe_client --route-change
//
// Prints one JSON line with the topology ({"routers":[{mac, addresses,
// reachable}], "signature", "unconfirmed", "limitation"}), then one line per
// endpoint: {"endpoint": <endpoint form>, "observation": <observation form>}.
// Exits 1 when the topology cannot be built. With --route-change it
// registers for route changes, prints "watching", and prints "route changed"
// at the first one (exit 0) or exits 1 after 10 s.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/app_db.h"
#include "platform/network_change.h"
#include "platform/text.h"
#include "router/router_endpoint_probe.h"
#include "router/router_record_json.h"
#include "topology/router_topology.h"

namespace {

using nlohmann::json;

json Parsed(const quill::platform::JsonObject& object) {
  return json::parse(quill::platform::Utf16ToUtf8(object.Stringify()));
}

int WaitForRouteChange() {
  std::mutex mutex;
  std::condition_variable changed;
  bool seen = false;
  quill::platform::NetworkChangeHandle handle = 0;
  if (quill::platform::NotifyNetworkChange(quill::platform::NetworkChangeKind::Route,
                                           [&](quill::platform::MibNotificationType) {
                                             std::lock_guard lock(mutex);
                                             seen = true;
                                             changed.notify_all();
                                           },
                                           &handle) != quill::platform::ERROR_SUCCESS) {
    return 1;
  }
  std::cout << "watching" << std::endl;
  std::unique_lock lock(mutex);
  const bool arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen; });
  lock.unlock();
  quill::platform::CancelNetworkChangeNotification(handle);
  if (!arrived) return 1;
  std::cout << "route changed" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--route-change") return WaitForRouteChange();
  if (argc < 2) {
    std::cerr << "usage: e2e_router_probe_client <data folder> <protocol>:<port>...\n";
    return 2;
  }
  std::vector<quill::RouterServicePort> ports;
  for (int i = 2; i < argc; ++i) {
    const std::string entry = argv[i];
    const std::size_t colon = entry.find(':');
    ports.push_back({entry.substr(0, colon), static_cast<std::uint16_t>(std::stoi(entry.substr(colon + 1)))});
  }
  try {
    quill::AppDb db(quill::platform::Utf8ToUtf16(argv[1]));
    db.Open();
    const quill::RouterTopology topology = quill::BuildRouterTopology(db, ports, {});
    json routers = json::array();
    for (const quill::GatewayRouter& router : topology.routers) {
      routers.push_back({{"mac", router.mac}, {"addresses", router.addresses}, {"reachable", router.reachable}});
    }
    std::cout << json{{"routers", routers},
                      {"signature", topology.signature},
                      {"unconfirmed", topology.unconfirmed},
                      {"limitation", topology.limitation}}
                     .dump()
              << "\n";
    for (const quill::RouterEndpoint& endpoint : topology.endpoints) {
      const quill::RouterObservation observation = quill::ProbeRouterEndpoint(endpoint, [] { return false; });
      std::cout << json{{"endpoint", Parsed(quill::RouterEndpointToJson(endpoint))},
                        {"observation", Parsed(quill::RouterObservationToJson(observation))}}
                       .dump()
                << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
