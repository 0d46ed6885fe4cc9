// 10,000 distinct SSDP NOTIFYs from spoofed private senders, announced on
// the in-process simulated network, read by the passive listener and stored
// by the inventory's batch handler (neighbour completion, the own-endpoint
// filter, the device upserts and the recent endpoints), against
// AppDb::UpsertLocalDeviceDetections of the same detections in the same
// batches of 64, alone, in the same run. The figure is announcements per
// second of the road over those of the upserts: what the sockets, the
// listener's thread and the store's steps cost on top of storing.
//
// The listener's steady time runs on a manual clock: the last batch, which
// is not full, is let go by moving the clock past the 2 s delivery interval
// and waking the listener with a repeat, which it drops.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "discovery/passive_announcements.h"
#include "discovery/passive_discovery_listener.h"
#include "host/local_device_inventory.h"
#include "host/passive_listener_adapter.h"
#include "platform/clock.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/local_network.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;
using namespace std::chrono_literals;

const int kAnnouncements = quill::bench::WorldSize(10'000, 200);
constexpr std::uint32_t kIf = 7;
constexpr std::uint64_t kLuid = 0x6000000000007;
const p::Ipv4Address kOwn{192, 168, 7, 10};
const p::Ipv4Address kSsdpGroup{239, 255, 255, 250};

p::Ipv4Address Sender(int i) {
  const int n = i + 1;
  return {10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::vector<std::uint8_t> Notify(int i) {
  const std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                           "LOCATION: http://device-" + std::to_string(i) + "/desc.xml\r\nNT: upnp:rootdevice\r\n"
                           "NTS: ssdp:alive\r\nSERVER: Linux/5.10 UPnP/1.0 Device/1.0\r\n"
                           "USN: uuid:4d696e69-444c-164e-9d41-" + std::to_string(100000000000 + i) +
                           "::upnp:rootdevice\r\n\r\n";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

const std::vector<std::vector<std::uint8_t>>& Datagrams() {
  static const std::vector<std::vector<std::uint8_t>> datagrams = [] {
    std::vector<std::vector<std::uint8_t>> made;
    made.reserve(kAnnouncements);
    for (int i = 0; i < kAnnouncements; ++i) made.push_back(Notify(i));
    return made;
  }();
  return datagrams;
}

std::vector<p::AdapterAddresses> Adapters() {
  p::AdapterAddresses adapter;
  adapter.ifIndex = kIf;
  adapter.luid = kLuid;
  adapter.adapterName = "{lan}";
  p::AdapterAddress address;
  std::copy(kOwn.begin(), kOwn.end(), address.bytes.begin());
  address.onLinkPrefixLength = 16;
  adapter.unicast = {address};
  return {adapter};
}

// One machine for the whole program: its files, one adapter, an empty
// neighbour table and the manual clock.
struct World {
  p::TestMachine machine;
  p::ManualClock clock;
  p::ScopedClockOverride useClock{clock};
  p::ScopedAdapterTable adapters{Adapters()};
  p::ScopedNeighborTable neighbors{{}};
};

World& TheWorld() {
  static World world;
  return world;
}

std::u16string DatabaseFolder(const char16_t* name, int round) {
  return std::u16string(u"C:\\") + name + std::u16string(1, static_cast<char16_t>(u'a' + round));
}

void CountAnnouncements(benchmark::State& state) {
  state.counters["announcements_per_second"] = benchmark::Counter(
      static_cast<double>(kAnnouncements) * state.iterations(), benchmark::Counter::kIsRate);
}

// The real listener behind the inventory's switch; counts what the batch
// handler has finished with.
class CountingListener final : public quill::PassiveListener {
 public:
  bool Start(BatchCallback callback) override {
    return inner_->Start([this, callback = std::move(callback)](std::vector<quill::LocalDeviceDetection>&& batch) {
      const std::size_t size = batch.size();
      callback(std::move(batch));
      std::lock_guard lock(mutex_);
      handled_ += size;
      changed_.notify_all();
    });
  }
  void Stop() override { inner_->Stop(); }
  bool Running() const override { return inner_->Running(); }

  bool WaitHandled(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return handled_ >= count; });
  }

 private:
  std::unique_ptr<quill::PassiveListener> inner_ = quill::MakePassiveListener();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t handled_ = 0;
};

quill::LocalDevicePorts Ports(quill::AppDb& db) {
  quill::LocalDevicePorts ports;
  ports.stopRequested = [] { return false; };
  ports.config = [] {
    quill::ServiceConfig config;
    config.passiveDiscoveryEnabled = true;
    return config;
  };
  ports.takeWake = [] { return std::optional<std::string>(); };
  ports.wake = [](std::string_view) {};
  ports.nodeSnapshot = [] { return std::vector<std::uint8_t>(); };
  ports.database = &db;
  ports.publishSecurityEvents = [] {};
  ports.broadcast = [](std::string_view, std::string_view) {};
  ports.enqueueReverseLookups = [](const std::vector<quill::IpAddressKey>&) {};
  ports.localAddresses = []() -> std::optional<std::vector<quill::LocalAddress>> {
    return std::vector<quill::LocalAddress>{{kIf, 4, {kOwn[0], kOwn[1], kOwn[2], kOwn[3]}}};
  };
  ports.takeAddressesChanged = [] { return false; };
  return ports;
}

std::size_t Announce(p::LocalNetwork& network, int i) {
  return network.Announce(Sender(i), 1900, kSsdpGroup, 1900, kIf, Datagrams()[i]);
}

// The joins reach the network on its serving thread: true once a datagram
// that the parser drops reaches the SSDP socket.
bool WaitJoined(p::LocalNetwork& network) {
  const std::vector<std::uint8_t> junk{'x'};
  for (int i = 0; i < 500; ++i) {
    if (network.Announce({10, 0, 0, 1}, 1900, kSsdpGroup, 1900, kIf, junk) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void BM_AnnouncementsIntoTheStore(benchmark::State& state) {
  World& world = TheWorld();
  Datagrams();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p::ScopedLocalNetwork network{{}};
    quill::AppDb db{DatabaseFolder(u"road", round++)};
    db.Open();
    auto listener = std::make_unique<CountingListener>();
    CountingListener& counting = *listener;
    quill::LocalDeviceInventory inventory(Ports(db), std::move(listener));
    inventory.ApplyPassiveDiscoveryState();
    const bool joined = inventory.PassiveListenerRunning() && WaitJoined(network.Network());
    state.ResumeTiming();
    if (!joined) {
      state.SkipWithError("the listener did not join the SSDP group");
      break;
    }

    for (int i = 0; i < kAnnouncements; ++i) Announce(network.Network(), i);
    const std::size_t full = kAnnouncements / quill::PassiveDiscoveryListener::kBatchSize *
                             quill::PassiveDiscoveryListener::kBatchSize;
    if (!counting.WaitHandled(full, 600s)) {
      state.SkipWithError("the full batches were not stored");
      break;
    }
    // The rest may still be on its way through the socket: each move lets
    // go of what is pending, until everything is stored.
    while (!counting.WaitHandled(kAnnouncements, 20ms)) {
      world.clock.Advance(2100ms);
      Announce(network.Network(), kAnnouncements - 1);
    }

    state.PauseTiming();
    inventory.StopPassiveListener();
    state.ResumeTiming();
  }
  CountAnnouncements(state);
}

// The detections the listener makes of the datagrams, in its batches.
std::vector<std::vector<quill::LocalDeviceDetection>> Batches() {
  const std::int64_t now = p::FileTimeToUnixSeconds(TheWorld().clock.SystemTimeAsFileTime());
  std::vector<std::vector<quill::LocalDeviceDetection>> batches;
  for (int i = 0; i < kAnnouncements; ++i) {
    if (i % quill::PassiveDiscoveryListener::kBatchSize == 0) batches.emplace_back();
    quill::LocalDeviceDetection detection = quill::MakePassiveDetection(Sender(i), "ssdp", now);
    detection.interfaceIndex = kIf;
    detection.interfaceLuid = kLuid;
    if (!quill::ParseSsdpNotify(Datagrams()[i], detection)) throw std::logic_error("the NOTIFY did not parse");
    batches.back().push_back(std::move(detection));
  }
  return batches;
}

void BM_UpsertTheSameDetectionsAlone(benchmark::State& state) {
  TheWorld();
  const std::vector<std::vector<quill::LocalDeviceDetection>> batches = Batches();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quill::AppDb db{DatabaseFolder(u"alone", round++)};
    db.Open();
    state.ResumeTiming();
    for (const auto& batch : batches) benchmark::DoNotOptimize(db.UpsertLocalDeviceDetections(batch));
  }
  CountAnnouncements(state);
}

BENCHMARK(BM_UpsertTheSameDetectionsAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnnouncementsIntoTheStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_AnnouncementsIntoTheStore/iterations:1/real_time", "BM_UpsertTheSameDetectionsAlone/iterations:1/real_time",
        "announcements_per_second"}});
  quill::ServiceLog::Shutdown();
  return result;
}
