// Listens, without sending anything, to the announcements that devices
// multicast on their own (mDNS 224.0.0.251:5353, SSDP and WS-Discovery on
// 239.255.255.250 ports 1900 and 3702), turns each useful one from a
// private IPv4 sender into a detection, suppresses repeats (300 s per
// distinct announcement, at most 8192 keys) and hands batches (64, or one
// per 2 s) to a callback.
//
// Threads: Start, Stop and the destructor from any thread (serialised);
// the callback runs on the listener's own thread and must not call Start or
// Stop. Times are the platform's clocks, so a manual clock moves them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/local_device_detection.h"
#include "platform/thread.h"

namespace quill {

class PassiveDiscoveryListener {
 public:
  using Callback = std::function<void(std::vector<LocalDeviceDetection>&&)>;
  static constexpr std::size_t kMaxRecentKeys = 8192;
  static constexpr std::size_t kBatchSize = 64;
  static constexpr std::uint32_t kSelectTimeoutUs = 500000;

  PassiveDiscoveryListener() = default;
  ~PassiveDiscoveryListener();
  PassiveDiscoveryListener(const PassiveDiscoveryListener&) = delete;
  PassiveDiscoveryListener& operator=(const PassiveDiscoveryListener&) = delete;

  // Opens the groups on a new thread and waits for it: true when at least
  // one group is open. A running listener keeps its callback and gives true.
  bool Start(Callback callback);
  // Ends the thread after its last delivery; no effect when not running.
  void Stop();
  bool Running() const { return running_.load(); }

 private:
  void Run();
  void Loop();

  std::mutex mutex_;  // Start, Stop, destruction
  platform::Thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::promise<bool> startup_;
  bool startupReported_ = false;  // the listener thread's
  Callback callback_;
};

struct UpIpv4Address {
  std::array<std::uint8_t, 4> address{};
  std::uint32_t interfaceIndex = 0;
  std::uint64_t interfaceLuid = 0;
};
// The IPv4 unicast addresses of the adapters that are up.
std::vector<UpIpv4Address> ListUpIpv4Adapters();

// The default record of an announcement from `sender` (IPv4, network order).
LocalDeviceDetection MakePassiveDetection(const std::array<std::uint8_t, 4>& sender, std::string_view listenerName,
                                          std::int64_t nowSeconds);
// The sender's address, the interface index (4 little-endian bytes), the
// source, then "\n" before each sorted "key=value" of the metadata.
std::string PassiveAnnouncementKey(const LocalDeviceDetection& detection);
// Whether the sender may be a local device: not 0.0.0.0 and inside
// 10/8, 172.16/12, 192.168/16 or 169.254/16.
bool IsPassiveSenderAddress(const std::array<std::uint8_t, 4>& sender);
// The arrival interface of an IP_PKTINFO control buffer: the index at byte
// 20 of the first message of level 0, type 19 and length 24 or more; 0 when
// there is none.
std::uint32_t ReadPacketInfoInterface(std::span<const std::uint8_t> control);

}  // namespace quill
