// The resolver over a real database: the decision order, the stored
// results, the icon files it leaves and its worker's rounds, the hourly one
// on the machine's clock.
#include "appinfo/app_metadata_resolver.h"


#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_db_fixture.h"
#include "appinfo/icon_tokens.h"
#include "database/app_db.h"
#include "database/observed_app.h"
#include "pe_fixture_files.h"
#include "platform/clock.h"
#include "platform/machine_clock.h"
#include "platform/mutex_waiters.h"
#include "platform/thread_sleep_probe.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

using ::testing::ElementsAre;

class ResolverTest : public AppDbTest {
 protected:
  void SetUp() override { db_.Open(); }

  void Write(std::u16string_view path, std::string_view bytes) {
    machine_.MakeFolder(platform::WindowsParentPath(path));
    machine_.WriteFile(path, bytes);
  }

  std::int64_t Register(std::u16string path, std::u16string sid = u"S-1-5-21-1-2-3-1001") {
    std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", std::move(path), std::move(sid)}};
    db_.UpsertApps(apps);
    return apps[0].appId;
  }

  AppMetadataRecord Stored(std::int64_t id) {
    const std::vector<AppMetadataRecord> rows = db_.GetAppMetadataByIds({id});
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? AppMetadataRecord{} : rows.front();
  }

  std::size_t IconFileCount() {
    const std::string folder = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\icons\\apps");
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  AppMetadataResolver resolver_{db_, AppMetadataResolver::Timing{50, 3'600'000}};
};

TEST_F(ResolverTest, ResolvesSystemProgramsAndMissingExecutables) {
  Write(u"C:\\Apps\\english.exe", platform::testing::ReadPeFixture("english.exe"));
  const std::int64_t system = Register(u"SYSTEM", u"S-1-5-18");
  const std::int64_t viewer = Register(u"C:\\Apps\\english.exe");
  const std::int64_t gone = Register(u"C:\\Apps\\gone.exe");
  const std::vector<std::int64_t> changed = resolver_.RefreshMetadata(false);
  EXPECT_THAT(changed, ::testing::UnorderedElementsAre(system, viewer, gone));

  const AppMetadataRecord s = Stored(system);
  EXPECT_EQ(std::tie(s.displayName, s.description, s.source, s.iconToken, s.signatureStatus),
            std::make_tuple(std::string("System"), std::string("Windows kernel and system traffic"),
                            std::string("system"), std::string("default:system"), std::string("notApplicable")));
  const AppMetadataRecord v = Stored(viewer);
  EXPECT_EQ(v.displayName, "Tallow Viewer");
  EXPECT_EQ(v.companyName, "Tallowmere Ltd");
  EXPECT_EQ(v.source, "win32");
  EXPECT_EQ(v.metadataStatus, "resolved");
  EXPECT_EQ(v.iconToken, "app:" + std::to_string(viewer) + ":1");
  EXPECT_TRUE(v.executableExists);
  EXPECT_EQ(v.containingFolder, u"C:\\Apps");
  EXPECT_EQ(v.signatureStatus, "notChecked");
  const AppMetadataRecord g = Stored(gone);
  EXPECT_EQ(g.iconToken, "default:deleted");
  EXPECT_EQ(g.signatureStatus, "unavailable");
  EXPECT_EQ(g.signatureMessage, "Executable path is not available.");
  EXPECT_EQ(g.lastError, "Executable path is not available.");
  EXPECT_EQ(g.metadataStatus, "resolved");
  // Resolved once, none of them is stale or of older rules any more.
  EXPECT_TRUE(resolver_.RefreshMetadata(true).empty());
}

TEST_F(ResolverTest, ResolvingAgainKeepsOneSetOfIconFiles) {
  Write(u"C:\\Apps\\english.exe", platform::testing::ReadPeFixture("english.exe"));
  const std::int64_t id = Register(u"C:\\Apps\\english.exe");
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(resolver_.RefreshApp(id, false));
  EXPECT_EQ(Stored(id).iconToken, "app:" + std::to_string(id) + ":1");
  EXPECT_EQ(IconFileCount(), 3u);
  // A changed file gets a new token; the old one's files go once it is stored.
  Write(u"C:\\Apps\\english.exe", platform::testing::ReadPeFixture("english.exe") + "changed");
  ASSERT_TRUE(resolver_.RefreshApp(id, false));
  EXPECT_EQ(Stored(id).iconToken, "app:" + std::to_string(id) + ":2");
  EXPECT_EQ(IconFileCount(), 3u);
}

TEST_F(ResolverTest, RefreshOfNoApplicationStoresNothing) {
  EXPECT_FALSE(resolver_.RefreshApp(0, true));
  EXPECT_FALSE(resolver_.RefreshApp(-3, false));
  EXPECT_FALSE(resolver_.RefreshApp(999, false));
  EXPECT_TRUE(db_.GetAppMetadataByIds({999}).empty());
}

TEST_F(ResolverTest, ChangedFingerprintResetsAStoredVerdict) {
  Write(u"C:\\Apps\\tool.exe", "MZ one");
  const std::int64_t id = Register(u"C:\\Apps\\tool.exe");
  AppMetadataRecord record = *resolver_.RefreshApp(id, false);
  record.signatureStatus = "valid";
  record.signatureSigner = "Tallowmere Ltd";
  record.signatureCheckedTime = 5;
  db_.UpsertAppMetadata({record});
  EXPECT_EQ(resolver_.RefreshApp(id, false)->signatureStatus, "valid");  // unchanged file keeps it
  Write(u"C:\\Apps\\tool.exe", "MZ two, longer");
  const AppMetadataRecord after = *resolver_.RefreshApp(id, false);
  EXPECT_EQ(after.signatureStatus, "notChecked");
  EXPECT_EQ(after.signatureSigner, "");
}

TEST_F(ResolverTest, IconDataUrls) {
  Write(u"C:\\Apps\\english.exe", platform::testing::ReadPeFixture("english.exe"));
  const std::int64_t id = Register(u"C:\\Apps\\english.exe");
  resolver_.RefreshApp(id, false);
  const std::string token = Stored(id).iconToken;
  EXPECT_THAT(resolver_.GetIconDataUrl(token, 32), ::testing::StartsWith("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_TRUE(std::filesystem::exists(machine_.HostPath(IconCachePath(token, 32, false))));  // rendered on demand
  EXPECT_THAT(resolver_.GetIconDataUrl("app:" + std::to_string(id) + ":7", 8),  // an older token: the current one
              ::testing::StartsWith("data:image/png;base64,"));
  EXPECT_TRUE(std::filesystem::exists(machine_.HostPath(IconCachePath(token, 16, false))));
  for (std::string_view token : {"../x", "app:1:1\\", "a/b", ""}) {
    EXPECT_THAT(resolver_.GetIconDataUrl(token, 32), ::testing::StartsWith("data:image/svg+xml;base64,")) << token;
  }
  EXPECT_EQ(resolver_.GetIconDataUrl("app:424242:1", 32), resolver_.GetIconDataUrl("default:unknown", 32));
}

class CallbackRecorder {
 public:
  void operator()(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(mutex_);
    calls_.push_back(ids);
    caller_ = platform::CurrentThreadIdForSleepProbe();
    changed_.notify_all();
  }
  std::vector<std::vector<std::int64_t>> WaitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
    return calls_;
  }
  // The calls once there are `count`, or nothing when they do not come within `limit`.
  std::optional<std::vector<std::vector<std::int64_t>>> WaitForCallsFor(std::size_t count,
                                                                       std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; })) return std::nullopt;
    return calls_;
  }
  // The thread of the latest call: the worker.
  std::int64_t Caller() {
    std::lock_guard lock(mutex_);
    return caller_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::int64_t>> calls_;
  std::int64_t caller_ = 0;
};

TEST_F(ResolverTest, WorkerMergesABurstIntoOneSortedCallback) {
  const std::int64_t a = Register(u"C:\\Apps\\a.exe");
  const std::int64_t b = Register(u"C:\\Apps\\b.exe");
  auto recorder = std::make_shared<CallbackRecorder>();
  resolver_.SetChangedCallback([recorder](const std::vector<std::int64_t>& ids) { (*recorder)(ids); });
  {
    // Held while the burst arrives: the first round cannot start before it.
    std::lock_guard hold(resolver_.ResolveLockForTesting());
    resolver_.Start();
    resolver_.QueueAppIds({b, a, 0, -1});
    resolver_.QueueAppIds({b});
  }
  const auto calls = recorder->WaitForCalls(1);
  EXPECT_THAT(calls.front(), ElementsAre(std::min(a, b), std::max(a, b)));
  resolver_.Stop();
  resolver_.Stop();  // a second stop does nothing
}

// A wake that comes while a round runs leaves the event set: one more round
// follows with what arrived, and no round reports an empty list.
TEST_F(ResolverTest, WakeDuringARoundBringsOneMoreRound) {
  const std::int64_t a = Register(u"C:\\Apps\\a.exe");
  const std::int64_t b = Register(u"C:\\Apps\\b.exe");
  const std::int64_t c = Register(u"C:\\Apps\\c.exe");
  resolver_.RefreshMetadata(false);  // nothing is pending or stale afterwards
  auto recorder = std::make_shared<CallbackRecorder>();
  resolver_.SetChangedCallback([recorder](const std::vector<std::int64_t>& ids) { (*recorder)(ids); });
  {
    std::unique_lock hold(resolver_.ResolveLockForTesting());
    resolver_.Start();
    resolver_.QueueAppIds({a, b});
    platform::AwaitMutexWaiter(resolver_.ResolveLockForTesting());  // the round has taken its ids
    resolver_.QueueAppIds({c});
  }
  const auto calls = recorder->WaitForCalls(2);
  EXPECT_THAT(calls[0], ElementsAre(std::min(a, b), std::max(a, b)));
  EXPECT_THAT(calls[1], ElementsAre(c));
  resolver_.QueueAppIds({a});
  EXPECT_THAT(recorder->WaitForCalls(3)[2], ElementsAre(a));
  resolver_.Stop();
}

// The worker with the service's idle wait on a machine clock that moves only
// when the test publishes a time; its timed waits follow that clock. No
// settle time: only the idle wait reads the clock then.
class ResolverIdleWaitTest : public ResolverTest {
 protected:
  static constexpr std::int64_t kStartTime = 134'115'840'000'000'000LL;  // 2026-01-01 UTC
  static constexpr std::uint64_t kStartInterruptTime = 36'000'000'000ULL;  // an hour after boot

  static std::unique_ptr<platform::MachineClock> OpenClock(const std::string& path) {
    std::string error;
    auto clock = platform::MachineClock::Open(path, error);
    if (!clock) throw std::runtime_error(path + ": " + error);
    return clock;
  }

  void PublishAfterStart(std::chrono::milliseconds after) {
    const std::int64_t units = after.count() * 10'000;
    clockFile_.Publish(kStartTime + units, kStartInterruptTime + static_cast<std::uint64_t>(units));
  }

  // Returns once the worker sleeps again after its round's callback: the only
  // thing left for it to block on is its wait for a wake, whose deadline it
  // has taken from the clock by then. False when that does not come.
  bool WorkerWaitsAgain() {
    return platform::AwaitThreadSleeping(recorder_->Caller(), std::chrono::seconds(10));
  }


  // Whether the next callback, the `count`th, comes after the latest
  // publication, with exactly `ids`. A round the clock should not have
  // brought comes at once after the publication, so a short look settles it.
  ::testing::AssertionResult RoundFollows(std::size_t count, const std::vector<std::int64_t>& ids) {
    const auto calls = recorder_->WaitForCallsFor(count, std::chrono::seconds(10));
    if (!calls) return ::testing::AssertionFailure() << "no round";
    if (calls->size() != count || calls->back() != ids) {
      return ::testing::AssertionFailure() << calls->size() << " rounds, the last with "
                                           << ::testing::PrintToString(calls->back());
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult NoRoundFollows(std::size_t countSoFar) {
    if (recorder_->WaitForCallsFor(countSoFar + 1, std::chrono::milliseconds(300))) {
      return ::testing::AssertionFailure() << "a round came";
    }
    return ::testing::AssertionSuccess();
  }

  platform::MachineClockFile clockFile_{machine_.RootHostPath() + "/machine-clock", kStartTime, kStartInterruptTime};
  std::unique_ptr<platform::MachineClock> clock_ = OpenClock(clockFile_.Path());
  platform::ScopedClockOverride onMachineClock_{*clock_};
  std::shared_ptr<CallbackRecorder> recorder_ = std::make_shared<CallbackRecorder>();
  // Last: it stops its worker before the clock its waits read goes.
  AppMetadataResolver timedResolver_{db_, AppMetadataResolver::Timing{0, AppMetadataResolver::Timing{}.idleWaitMs}};
};

// Rows nobody queued (their wake lost) are resolved by the round that comes
// after an hour of the machine's clock without a wake, and not before; a
// wake starts the hour again.
TEST_F(ResolverIdleWaitTest, AnHourWithoutAWakeBringsARoundThatResolvesUnqueuedRows) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  timedResolver_.SetChangedCallback([recorder = recorder_](const std::vector<std::int64_t>& ids) { (*recorder)(ids); });
  const std::int64_t first = Register(u"C:\\Apps\\first.exe");
  timedResolver_.Start();
  ASSERT_TRUE(RoundFollows(1, {first}));  // the start's round, at the start time

  const std::int64_t unqueued = Register(u"C:\\Apps\\unqueued.exe");
  ASSERT_TRUE(WorkerWaitsAgain());
  PublishAfterStart(hours(1) - milliseconds(1));
  EXPECT_TRUE(NoRoundFollows(1)) << "before the hour";
  PublishAfterStart(hours(1));
  ASSERT_TRUE(RoundFollows(2, {unqueued})) << "at the hour";
  EXPECT_EQ(Stored(unqueued).metadataStatus, "resolved");

  // Half an hour on, a wake: the next hour counts from its round.
  ASSERT_TRUE(WorkerWaitsAgain());
  PublishAfterStart(hours(1) + minutes(30));
  const std::int64_t woken = Register(u"C:\\Apps\\woken.exe");
  timedResolver_.QueueAppIds({woken});
  ASSERT_TRUE(RoundFollows(3, {woken}));
  const std::int64_t later = Register(u"C:\\Apps\\later.exe");
  ASSERT_TRUE(WorkerWaitsAgain());
  PublishAfterStart(hours(2));
  EXPECT_TRUE(NoRoundFollows(3)) << "an hour after the hourly round, half an hour after the wake";
  PublishAfterStart(hours(2) + minutes(30) - milliseconds(1));
  EXPECT_TRUE(NoRoundFollows(3)) << "just before an hour after the wake";
  PublishAfterStart(hours(2) + minutes(30));
  EXPECT_TRUE(RoundFollows(4, {later})) << "an hour after the wake";
}

}  // namespace
}  // namespace quill
