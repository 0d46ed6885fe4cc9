// A router monitor on a small machine: adapters, routes and neighbours in
// memory, an in-memory database, a machine clock that moves only when a
// test publishes a time, and a scripted probe and recorder in place of the
// network and the key storage.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/app_db.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"
#include "platform/machine_clock.h"
#include "platform/test_machine.h"
#include "router_watch/router_monitor.h"

namespace quill::testing {

inline constexpr std::uint32_t kLan = 7;

inline std::array<std::uint8_t, 16> Gateway(std::uint8_t last) { return {192, 168, 7, last}; }
inline std::vector<std::uint8_t> Mac(std::uint8_t last) { return {0xaa, 0xbb, 0xcc, 0x00, 0x11, last}; }
inline std::string MacText(std::uint8_t last) {
  char text[18];
  std::snprintf(text, sizeof text, "aa:bb:cc:00:11:%02x", last);
  return text;
}

inline platform::IpForwardRow DefaultRoute(std::uint8_t gateway, std::uint32_t metric = 25) {
  platform::IpForwardRow route;
  route.interfaceIndex = kLan;
  route.interfaceLuid = platform::MakeInterfaceLuid(platform::IF_TYPE_ETHERNET_CSMACD, kLan);
  route.family = platform::kAfInet;
  route.nextHop = Gateway(gateway);
  route.metric = metric;
  return route;
}

inline platform::IpNeighborRow Neighbor(std::uint8_t gateway, std::uint8_t mac,
                                        platform::NeighborState state = platform::NeighborState::Reachable) {
  platform::IpNeighborRow row;
  row.interfaceIndex = kLan;
  row.interfaceLuid = platform::MakeInterfaceLuid(platform::IF_TYPE_ETHERNET_CSMACD, kLan);
  row.family = platform::kAfInet;
  row.address = Gateway(gateway);
  row.physicalAddress = Mac(mac);
  row.state = state;
  return row;
}

inline platform::AdapterAddresses LanAdapter() {
  platform::AdapterAddresses adapter;
  adapter.ifIndex = kLan;
  adapter.ifType = platform::IF_TYPE_ETHERNET_CSMACD;
  adapter.operStatus = platform::IfOperStatus::Up;
  adapter.adapterName = "{00000000-0000-0000-0000-000000000017}";
  return adapter;
}

// The probe the workers call: answers at once, or holds each call until the
// test lets it go (or the monitor cancels it).
class ScriptedProbe {
 public:
  RouterObservation operator()(const RouterEndpoint& endpoint, const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    started_.push_back(RouterEndpointKey(endpoint));
    ++running_;
    changed_.notify_all();
    while (holding_ && released_ == 0) {
      if (cancelled()) {
        cancelledAt_ = std::chrono::steady_clock::now();
        ++cancelledCount_;
        --running_;
        changed_.notify_all();
        RouterObservation failed;
        failed.outcome = "inconclusive";
        failed.detail = "cancelled";
        return failed;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (released_ > 0) --released_;
    --running_;
    changed_.notify_all();
    RouterObservation observation;
    observation.outcome = "verified";
    observation.keyType = "ssh-ed25519";
    observation.fingerprint = "SHA256:scripted";
    return observation;
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Lets every probe through from now on.
  void Open() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Lets one held probe through.
  void ReleaseOne() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::size_t Calls() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }
  int Running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  int CancelledCount() {
    std::lock_guard lock(mutex_);
    return cancelledCount_;
  }
  std::chrono::steady_clock::time_point CancelledAt() {
    std::lock_guard lock(mutex_);
    return cancelledAt_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  bool holding_ = false;
  int released_ = 0;
  int running_ = 0;
  int cancelledCount_ = 0;
  std::chrono::steady_clock::time_point cancelledAt_;
};

// The recorder the monitor hands each result to: keeps the observation as
// the endpoint's latest, answers whether to re-check soon, or fails.
class ScriptedRecorder {
 public:
  bool operator()(AppDb&, const RouterEndpoint& endpoint, RouterEndpointState& state,
                  const RouterObservation& observation, const std::function<bool()>& stillCurrent) {
    std::lock_guard lock(mutex_);
    recorded_.push_back({RouterEndpointKey(endpoint), observation});
    if (fail_) throw std::runtime_error("Router storage: disk I/O error");
    if (!stillCurrent()) return false;
    state.last = observation;
    return recheckSoon_;
  }
  void RecheckSoon(bool soon) {
    std::lock_guard lock(mutex_);
    recheckSoon_ = soon;
  }
  void Fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::size_t Calls() {
    std::lock_guard lock(mutex_);
    return recorded_.size();
  }
  std::pair<std::string, RouterObservation> Last() {
    std::lock_guard lock(mutex_);
    return recorded_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, RouterObservation>> recorded_;
  bool recheckSoon_ = false;
  bool fail_ = false;
};

class RouterMonitorTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStartTime = 134'115'840'000'000'000LL;  // 2026-01-01 UTC
  static constexpr std::uint64_t kStartInterruptTime = 36'000'000'000ULL;  // an hour after boot
  static constexpr std::uint64_t kStartTick = kStartInterruptTime / 10'000;

  void SetUp() override { db_.Open(); }
  void TearDown() override { monitor_.reset(); }

  void EnableMonitoring(std::vector<RouterServicePort> ports = {{"ssh", 22}}) {
    RouterSettings settings;
    settings.enabled = true;
    settings.ports = std::move(ports);
    db_.SaveRouterSettings(settings);
  }
  // Starts the monitor and waits for its first topology.
  void Start() {
    monitor_->Start(db_, [this] { ++changes_; });
    ASSERT_TRUE(Eventually([&] { return Status()["stabilizing"] == true || !HasGateway(); })) << Status().dump();
  }
  bool HasGateway() { return !routes_rows_.empty(); }

  nlohmann::json Status(std::string_view parameters = {}) {
    return nlohmann::json::parse(monitor_->HandleRequest("router.status", parameters));
  }
  std::string ErrorOf(std::string_view method, std::string_view parameters) {
    try {
      monitor_->HandleRequest(method, parameters);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "ok";
  }

  // The machine clock `ms` after the start.
  void AdvanceTo(std::uint64_t ms) {
    elapsedMs_ = ms;
    const std::int64_t units = static_cast<std::int64_t>(ms) * 10'000;
    clockFile_.Publish(kStartTime + units, kStartInterruptTime + static_cast<std::uint64_t>(units));
  }
  void Advance(std::uint64_t ms) { AdvanceTo(elapsedMs_ + ms); }
  std::uint64_t NowTick() const { return kStartTick + elapsedMs_; }

  // Waits on the monitor's own threads, however slow a loaded machine is.
  template <typename Done>
  static bool Eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // With the clock standing nothing timed can happen: a short look.
  template <typename Same>
  static bool Stays(Same&& same) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      if (!same()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return same();
  }

  static std::unique_ptr<platform::MachineClock> OpenClock(const std::string& path) {
    std::string error;
    auto clock = platform::MachineClock::Open(path, error);
    if (!clock) throw std::runtime_error(path + ": " + error);
    return clock;
  }

  std::unique_ptr<RouterMonitor> MakeMonitor() {
    return std::make_unique<RouterMonitor>(RouterMonitorCalls{
        [this](const RouterEndpoint& endpoint, const std::function<bool()>& cancelled) {
          return probe_(endpoint, cancelled);
        },
        [this](AppDb& db, const RouterEndpoint& endpoint, RouterEndpointState& state,
               const RouterObservation& observation, const std::function<bool()>& stillCurrent) {
          return recorder_(db, endpoint, state, observation, stillCurrent);
        }});
  }

  platform::TestMachine machine_;
  platform::MachineClockFile clockFile_{machine_.RootHostPath() + "/machine-clock", kStartTime, kStartInterruptTime};
  std::unique_ptr<platform::MachineClock> clock_ = OpenClock(clockFile_.Path());
  platform::ScopedClockOverride onMachineClock_{*clock_};
  std::uint64_t elapsedMs_ = 0;
  AppDb db_{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  platform::ScopedAdapterTable adapters_{{LanAdapter()}};
  std::vector<platform::IpForwardRow> routes_rows_ = {DefaultRoute(1)};
  platform::ScopedRouteTable routes_{routes_rows_};
  platform::ScopedNeighborTable neighbors_{{Neighbor(1, 0x22)}};
  ScriptedProbe probe_;
  ScriptedRecorder recorder_;
  std::atomic<int> changes_{0};
  std::unique_ptr<RouterMonitor> monitor_ = MakeMonitor();
};

}  // namespace quill::testing
