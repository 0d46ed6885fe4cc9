// The wake-ups of the router monitor's three threads. Each thread waits on
// an event of its own, so a wake-up given while a thread is busy is kept
// until its next wait, and the waits' timeouts follow the process's clock
// (a machine clock too).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace quill {

class RouterMonitorWake {
 public:
  static constexpr std::size_t kWorkers = 2;

  RouterMonitorWake() = default;
  RouterMonitorWake(const RouterMonitorWake&) = delete;
  RouterMonitorWake& operator=(const RouterMonitorWake&) = delete;

  // Wakes the topology thread and both workers. Any thread, no lock needed.
  void WakeAll();
  // Wakes both workers only (the topology thread after queueing).
  void WakeWorkers();
  // Each returns after a wake-up or `timeoutMs`; the caller holds no lock.
  void WaitTopology(std::uint32_t timeoutMs);
  void WaitWorker(std::size_t worker, std::uint32_t timeoutMs);

 private:
  platform::Event topology_{platform::EventReset::Auto};
  std::array<platform::Event, kWorkers> workers_{platform::Event(platform::EventReset::Auto),
                                                 platform::Event(platform::EventReset::Auto)};
};

}  // namespace quill
