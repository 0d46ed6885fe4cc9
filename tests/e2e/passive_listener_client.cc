// A program that runs the service's passive discovery listener and prints
// every detection it delivers as one JSON line on stdout, so that a test can
// hold them against what independent peers announce. Reaches the network
// through the platform only: quillhost's local network when
// QUILL_HOST_SOCKET is set, else real sockets (the test namespaces).
//
//   passive_listener_client <seconds>
//
// Prints "listening" once the groups are open (exit 1 when none could be),
// then the detections; ends on a console close or Ctrl+C (SIGTERM, SIGINT),
// or after <seconds>, with the listener's last delivery and "stopped".
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/passive_discovery_listener.h"
#include "platform/console_control.h"
#include "platform/sync.h"

namespace {

using nlohmann::json;

json ToJson(const quill::LocalDeviceDetection& r) {
  json metadata = json::array();
  for (const auto& m : r.metadata) metadata.push_back({m.key, m.value});
  json services = json::array();
  for (const auto& s : r.services) services.push_back({s.transport, s.port, s.serviceName, s.state});
  return {{"source", r.source},
          {"reason", r.reason},
          {"evidenceLevel", r.evidenceLevel},
          {"address", std::to_string(r.ipAddr[0]) + "." + std::to_string(r.ipAddr[1]) + "." +
                          std::to_string(r.ipAddr[2]) + "." + std::to_string(r.ipAddr[3])},
          {"interfaceIndex", r.interfaceIndex},
          {"metadata", metadata},
          {"services", services}};
}

quill::platform::Event& StopEvent() {
  static quill::platform::Event stop{quill::platform::EventReset::Manual};
  return stop;
}

bool OnConsoleControl(std::uint32_t) {
  StopEvent().Set();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: passive_listener_client <seconds>\n";
    return 2;
  }
  if (quill::platform::AddConsoleControlHandler(OnConsoleControl) != quill::platform::ERROR_SUCCESS) return 1;
  std::mutex outputMutex;
  quill::PassiveDiscoveryListener listener;
  const bool started = listener.Start([&](std::vector<quill::LocalDeviceDetection>&& batch) {
    std::lock_guard lock(outputMutex);
    for (const auto& detection : batch) std::cout << ToJson(detection).dump() << "\n";
    std::cout.flush();
  });
  if (!started) {
    std::cerr << "no multicast group could be opened\n";
    return 1;
  }
  {
    std::lock_guard lock(outputMutex);
    std::cout << "listening" << std::endl;
  }
  quill::platform::WaitForEvent(StopEvent(), static_cast<std::uint32_t>(std::stoul(argv[1])) * 1000);
  listener.Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
