#include "discovery/passive_discovery_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/ip_adapters.h"
#include "platform/local_network.h"
#include "platform/manual_clock.h"
#include "platform/sockets.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kIf = 7;
const platform::Ipv4Address kOwn{192, 168, 7, 10};
const platform::Ipv4Address kSsdpGroup{239, 255, 255, 250};

std::vector<std::uint8_t> Notify(const std::string& location) {
  const std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                           "USN: uuid:printer::upnp:rootdevice\r\nLOCATION: " + location + "\r\n\r\n";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The listener on the in-process simulated network of one adapter
// (192.168.7.10 on interface 7), its steady time on a manual clock.
class PassiveListenerTest : public ::testing::Test {
 protected:
  PassiveListenerTest() : adapters_(Adapters()) {}
  ~PassiveListenerTest() override { listener_.Stop(); }

  static std::vector<platform::AdapterAddresses> Adapters() {
    platform::AdapterAddresses adapter;
    adapter.ifIndex = kIf;
    adapter.luid = 0x6000000000007;
    adapter.adapterName = "{lan}";
    platform::AdapterAddress address;
    std::copy(kOwn.begin(), kOwn.end(), address.bytes.begin());
    address.onLinkPrefixLength = 24;
    adapter.unicast = {address};
    return {adapter};
  }

  void Start() {
    ASSERT_TRUE(listener_.Start([this](std::vector<LocalDeviceDetection>&& batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      changed_.notify_all();
    }));
    // The joins reach the network on its serving thread: wait until a
    // datagram the parser drops reaches the SSDP socket.
    const std::vector<std::uint8_t> junk{'x'};
    for (int i = 0; i < 500; ++i) {
      if (network_.Network().Announce({10, 0, 0, 1}, 1900, kSsdpGroup, 1900, kIf, junk) > 0) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the listener never joined the SSDP group";
  }
  // One SSDP NOTIFY from `sender`; the sockets it reached.
  std::size_t Announce(platform::Ipv4Address sender, const std::string& location = "http://192.168.7.20/d.xml") {
    return network_.Network().Announce(sender, 1900, kSsdpGroup, 1900, kIf, Notify(location));
  }
  std::size_t Delivered() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& batch : batches_) count += batch.size();
    return count;
  }
  // Waits (host time) for `count` delivered detections; false after `limit`.
  bool WaitDelivered(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& batch : batches_) n += batch.size();
      return n >= count;
    });
  }
  // Moves the steady clock past the delivery interval and lets one select
  // round end.
  void PassFlushInterval() {
    std::this_thread::sleep_for(300ms);  // the datagrams sent so far are read
    clock_.Advance(2100ms);
    std::this_thread::sleep_for(700ms);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  platform::ScopedAdapterTable adapters_;
  platform::ScopedLocalNetwork network_{{}};
  PassiveDiscoveryListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<LocalDeviceDetection>> batches_;
};

TEST_F(PassiveListenerTest, AnAnnouncementBecomesADetectionWithItsInterface) {
  Start();
  EXPECT_EQ(Announce({192, 168, 7, 20}), 1u);
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(1));
  std::lock_guard lock(mutex_);
  const LocalDeviceDetection& d = batches_[0][0];
  EXPECT_EQ(d.source, "ssdp");
  EXPECT_EQ(d.reason, "passiveDiscovery");
  EXPECT_EQ(d.evidenceLevel, 55);
  EXPECT_EQ(d.interfaceIndex, kIf);
  EXPECT_EQ(d.interfaceLuid, 0x6000000000007u);
  EXPECT_EQ(d.ipAddr[3], 20);
  EXPECT_TRUE(d.observedFromTraffic);
}

TEST_F(PassiveListenerTest, SendersOutsideThePrivateRangesOrOwnAreDropped) {
  Start();
  for (const platform::Ipv4Address sender :
       {kOwn, platform::Ipv4Address{8, 8, 8, 8}, platform::Ipv4Address{100, 64, 0, 1}, platform::Ipv4Address{172, 32, 0, 1}}) {
    Announce(sender);
  }
  Announce({172, 31, 255, 255});
  Announce({169, 254, 1, 1});
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Delivered(), 2u);
}

TEST_F(PassiveListenerTest, ARepeatCountsAgainAfterFiveMinutesAndAChangedFactAtOnce) {
  Start();
  Announce({192, 168, 7, 20});
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(1));
  for (int i = 0; i < 9; ++i) {  // every 30 s up to 270 s
    clock_.Advance(30s);
    Announce({192, 168, 7, 20});
  }
  PassFlushInterval();
  EXPECT_EQ(Delivered(), 1u);
  Announce({192, 168, 7, 20}, "http://192.168.7.20/other.xml");
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(2));
  clock_.Advance(30s);  // 300 s after the first accepted one
  Announce({192, 168, 7, 20});
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(3));
}

TEST_F(PassiveListenerTest, SixtyFourAnnouncementsAreDeliveredAtOnce) {
  Start();
  for (std::uint8_t host = 1; host <= 64; ++host) Announce({10, 1, 0, host});
  // No clock movement: only the batch size can deliver them.
  ASSERT_TRUE(WaitDelivered(64));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(batches_.front().size(), 64u);
}

// Spoofed private senders cannot grow the repeat table past 8192 keys: it
// is emptied, so the first sender counts again within its five minutes.
TEST_F(PassiveListenerTest, TheRepeatTableIsClearedAt8192Keys) {
  Start();
  const platform::Ipv4Address first{10, 200, 0, 1};
  Announce(first);
  for (int i = 0; i < 8192; ++i) {
    Announce({10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  }
  Announce(first);
  ASSERT_TRUE(WaitDelivered(8192, 60s));
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(8194, 10s)) << Delivered();
  std::lock_guard lock(mutex_);
  std::size_t firstCount = 0;
  for (const auto& batch : batches_) {
    EXPECT_LE(batch.size(), PassiveDiscoveryListener::kBatchSize);
    for (const LocalDeviceDetection& d : batch) firstCount += d.ipAddr[0] == 10 && d.ipAddr[1] == 200 ? 1 : 0;
  }
  EXPECT_EQ(firstCount, 2u);
}

TEST_F(PassiveListenerTest, ASingleAnnouncementWaitsForTheInterval) {
  Start();
  Announce({192, 168, 7, 21});
  EXPECT_FALSE(WaitDelivered(1, 800ms)) << "before 2 s of steady time";
  clock_.Advance(2100ms);
  EXPECT_TRUE(WaitDelivered(1, 2s));
}

TEST_F(PassiveListenerTest, StartWhileRunningKeepsItsCallback) {
  Start();
  bool otherCalled = false;
  EXPECT_TRUE(listener_.Start([&](std::vector<LocalDeviceDetection>&&) { otherCalled = true; }));
  Announce({192, 168, 7, 22});
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_FALSE(otherCalled);
  listener_.Stop();
  EXPECT_FALSE(listener_.Running());
}

// Ports another program holds without address reuse: only the groups
// whose bind succeeds run, and with none of them Start gives false.
TEST_F(PassiveListenerTest, StartIsFalseOnlyWhenNoGroupCanBind) {
  struct Case {
    std::vector<std::u16string> heldPorts;
    bool started;
  };
  const Case cases[] = {
      {{u"5353", u"1900", u"3702"}, false},
      {{u"5353", u"3702"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldPorts.size());
    std::vector<std::unique_ptr<platform::ScopedFault>> held;
    for (const std::u16string& port : c.heldPorts) {
      held.push_back(std::make_unique<platform::ScopedFault>(platform::socket_fault::kBind,
                                                             platform::WSAEADDRINUSE, port));
    }
    const auto token = std::make_shared<int>(0);
    EXPECT_EQ(listener_.Start([token](std::vector<LocalDeviceDetection>&&) {}), c.started);
    EXPECT_EQ(listener_.Running(), c.started);
    for (const auto& fault : held) EXPECT_EQ(fault->Failures(), 1u);
    // A listener that did not start keeps no callback.
    EXPECT_EQ(token.use_count(), c.started ? 2 : 1);
    listener_.Stop();
  }
}

TEST_F(PassiveListenerTest, WithoutTheReceiveMessageFunctionTheInterfaceIsUnknown) {
  const platform::ScopedFault noExtension(platform::socket_fault::kExtensionFunction, platform::WSAEOPNOTSUPP);
  Start();
  EXPECT_EQ(noExtension.Failures(), 3u);
  EXPECT_EQ(Announce({192, 168, 7, 23}), 1u);
  PassFlushInterval();
  ASSERT_TRUE(WaitDelivered(1));
  std::lock_guard lock(mutex_);
  const LocalDeviceDetection& d = batches_[0][0];
  EXPECT_EQ(d.source, "ssdp");
  EXPECT_EQ(d.ipAddr[3], 23);
  EXPECT_EQ(d.interfaceIndex, 0u);
  EXPECT_EQ(d.interfaceLuid, 0u);
}

TEST(PassiveAnnouncementKey, DiffersOnlyByFacts) {
  LocalDeviceDetection a = MakePassiveDetection({192, 168, 1, 2}, "ssdp", 100);
  a.metadata = {{"ssdp", "usn", "1", 55}, {"ssdp", "location", "x", 55}};
  LocalDeviceDetection b = MakePassiveDetection({192, 168, 1, 2}, "ssdp", 200);
  b.metadata = {{"ssdp", "location", "x", 90}, {"ssdp", "usn", "1", 10}};
  EXPECT_EQ(PassiveAnnouncementKey(a), PassiveAnnouncementKey(b));
  b.metadata[0].value = "y";
  EXPECT_NE(PassiveAnnouncementKey(a), PassiveAnnouncementKey(b));
}

TEST(ReadPacketInfoInterface, NeedsTheWholePacketInfoMessage) {
  std::array<std::uint8_t, 24> control{};
  const std::uint64_t length = 24;
  const std::int32_t level = 0;
  const std::int32_t type = 19;
  const std::uint32_t index = 9;
  std::memcpy(control.data(), &length, 8);
  std::memcpy(control.data() + 8, &level, 4);
  std::memcpy(control.data() + 12, &type, 4);
  std::memcpy(control.data() + 20, &index, 4);
  EXPECT_EQ(ReadPacketInfoInterface(control), 9u);
  EXPECT_EQ(ReadPacketInfoInterface(std::span(control).first(20)), 0u);
  control[12] = 18;
  EXPECT_EQ(ReadPacketInfoInterface(control), 0u);
}

}  // namespace
}  // namespace quill
