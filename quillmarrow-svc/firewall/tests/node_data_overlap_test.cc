// Two node snapshots read at the same time, answered in either order: the
// name table must hold every name once, at the driver's index, whichever
// reply is applied first.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "firewall/known_app_cache.h"
#include "firewall/quillmarrow_device.h"
#include "platform/device_io.h"
#include "quilldrv/control_interface.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill {
namespace {

using testing::Bytes;
using testing::NodeSnapshot;
using testing::NodeSnapshotSpec;

constexpr auto kPatience = std::chrono::seconds(10);

// A device that holds every request until the test answers it.
class HeldRequestDevice final : public platform::DeviceIoProvider {
 public:
  struct Held {
    QUILL_NODE_QUERY query{};
    std::function<void(platform::DeviceIoCompletion)> done;
  };

  HeldRequestDevice() : install_(*this) {}

  platform::NTSTATUS Open(std::u16string_view, std::uint32_t,
                          std::unique_ptr<platform::DeviceIoSession>* session) override {
    *session = std::make_unique<Session>(*this);
    return platform::STATUS_SUCCESS;
  }

  // The next held request, once `count` requests in all have arrived.
  Held Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return arrived_ >= count && !held_.empty(); }));
    if (held_.empty()) return {};
    Held next = std::move(held_.front());
    held_.erase(held_.begin());
    return next;
  }

  // Answers `held` with `reply` (the buffers in this test are large enough).
  static void Answer(Held& held, const Bytes& reply) {
    held.done(platform::DeviceIoCompletion{platform::STATUS_SUCCESS, static_cast<std::uint32_t>(reply.size()), reply});
  }

 private:
  class Session final : public platform::DeviceIoSession {
   public:
    explicit Session(HeldRequestDevice& device) : device_(device) {}
    void Send(std::uint32_t, std::span<const std::uint8_t> input, std::uint32_t,
              std::function<void(platform::DeviceIoCompletion)> done) override {
      Held held;
      std::memcpy(&held.query, input.data(), std::min(input.size(), sizeof(held.query)));
      held.done = std::move(done);
      std::lock_guard lock(device_.mutex_);
      device_.held_.push_back(std::move(held));
      ++device_.arrived_;
      device_.changed_.notify_all();
    }
    void CancelAll() override {}

   private:
    HeldRequestDevice& device_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Held> held_;  // mutex_
  std::size_t arrived_ = 0;  // mutex_
  platform::ScopedDeviceIoProvider install_;
};

std::vector<std::u16string> Names(std::size_t from, std::size_t to) {
  std::vector<std::u16string> names;
  for (std::size_t i = from; i < to; ++i) names.push_back(u"\\Device\\HarddiskVolume7\\app" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  return names;
}

enum class Applied { EarlierReplyFirst, LaterReplyFirst };

class NodeDataOverlapTest : public ::testing::TestWithParam<Applied> {
 protected:
  std::future<void> Read() {
    return std::async(std::launch::async, [this] { device_.GetNodeData(QUILL_SECTION_DEFAULT, 0); });
  }

  HeldRequestDevice held_;
  QuillmarrowDevice device_;
};

TEST_P(NodeDataOverlapTest, OverlappingReadsDoNotAppendNamesTwice) {
  device_.Open();
  // The cache starts with names 0..9 and identities 0..4.
  NodeSnapshotSpec start;
  start.nameCount = 10;
  start.names = Names(0, 10);
  for (std::uint32_t id = 0; id < 5; ++id) start.identities.push_back({id, id, {}});
  std::future<void> first = Read();
  HeldRequestDevice::Held startRequest = held_.Take(1);
  HeldRequestDevice::Answer(startRequest, NodeSnapshot(start));
  first.get();

  // Both queries go out knowing 10 names; the driver's table grows from 15
  // to 16 entries between the two replies.
  NodeSnapshotSpec earlier;
  earlier.nameCount = 15;
  earlier.names = Names(10, 15);
  earlier.identities = {{5, 14, {}}};
  NodeSnapshotSpec later = earlier;
  later.nameCount = 16;
  later.names = Names(10, 16);
  later.identities.push_back({6, 15, {}});

  std::future<void> a = Read();
  std::future<void> b = Read();
  HeldRequestDevice::Held one = held_.Take(3);
  HeldRequestDevice::Held two = held_.Take(3);
  EXPECT_EQ(one.query.knownNameCount, 10u);
  EXPECT_EQ(two.query.knownNameCount, 10u);
  // Answer one reply and wait until its reader has applied it, then the other.
  const auto finished = [&](std::chrono::milliseconds wait) {
    return std::size_t{a.wait_for(wait) == std::future_status::ready} +
           std::size_t{b.wait_for(wait) == std::future_status::ready};
  };
  const auto answerAndWait = [&](HeldRequestDevice::Held& held, const Bytes& reply) {
    const std::size_t before = finished(std::chrono::milliseconds(0));
    HeldRequestDevice::Answer(held, reply);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (finished(std::chrono::milliseconds(1)) == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
  };
  if (GetParam() == Applied::EarlierReplyFirst) {
    answerAndWait(one, NodeSnapshot(earlier));
    answerAndWait(two, NodeSnapshot(later));
  } else {
    answerAndWait(one, NodeSnapshot(later));
    answerAndWait(two, NodeSnapshot(earlier));
  }
  a.get();
  b.get();

  const std::vector<DriverAppIdentity> apps = device_.GetKnownApps();
  ASSERT_EQ(apps.size(), 7u);
  const std::vector<std::u16string> names = Names(0, 16);
  EXPECT_EQ(apps[5].devicePath, names[14]);
  EXPECT_EQ(apps[6].devicePath, names[15]);

  // The next query knows all 16 names and asks past them.
  std::future<void> next = Read();
  HeldRequestDevice::Held nextRequest = held_.Take(4);
  EXPECT_EQ(nextRequest.query.knownNameCount, 16u);
  EXPECT_EQ(nextRequest.query.sinceAppId, 6u);
  NodeSnapshotSpec more;
  more.nameCount = 17;
  more.names = Names(16, 17);
  more.identities = {{7, 16, {}}};
  HeldRequestDevice::Answer(nextRequest, NodeSnapshot(more));
  next.get();
  EXPECT_EQ(device_.GetKnownApps().back().devicePath, Names(16, 17)[0]);
  device_.Close();
}

// A snapshot read before another one was applied does not list the
// applications that the later one brought: pruning by it spares every
// identity above the highest id known when its query was sent.
TEST(KnownAppCachePruneTest, IdentitiesNewerThanThePruningQueryStay) {
  KnownAppCache cache;
  for (std::uint32_t id = 0; id < 4; ++id) {
    DriverAppIdentity identity;
    identity.appId = id;
    cache.Record(identity);
  }
  cache.Prune({2, 0}, 1);
  std::vector<std::uint32_t> ids;
  for (const DriverAppIdentity& app : cache.Apps()) ids.push_back(app.appId);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(cache.NewAppsSincePrune(), 0u);
  cache.Prune({}, std::nullopt);  // nothing was known when the query was sent
  EXPECT_EQ(cache.Apps().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, NodeDataOverlapTest,
                         ::testing::Values(Applied::EarlierReplyFirst, Applied::LaterReplyFirst));

}  // namespace
}  // namespace quill
