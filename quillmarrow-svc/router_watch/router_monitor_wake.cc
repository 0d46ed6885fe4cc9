#include "router_watch/router_monitor_wake.h"

namespace quill {

void RouterMonitorWake::WakeAll() {
  topology_.Set();
  WakeWorkers();
}

void RouterMonitorWake::WakeWorkers() {
  for (platform::Event& worker : workers_) worker.Set();
}

void RouterMonitorWake::WaitTopology(std::uint32_t timeoutMs) { platform::WaitForEvent(topology_, timeoutMs); }

void RouterMonitorWake::WaitWorker(std::size_t worker, std::uint32_t timeoutMs) {
  platform::WaitForEvent(workers_.at(worker), timeoutMs);
}

}  // namespace quill
