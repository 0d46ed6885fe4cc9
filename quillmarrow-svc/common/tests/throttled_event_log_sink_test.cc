#include "common/throttled_event_log_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/null_mutex.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/manual_clock.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::SizeIs;

struct Forwarded {
  spdlog::level::level_enum level;
  std::string text;
};

class RecordingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  std::vector<Forwarded> records;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

const std::string kNotice(ThrottledEventLogSink::kDropNotice);

class ThrottledEventLogSinkTest : public ::testing::Test {
 protected:
  explicit ThrottledEventLogSinkTest(std::int64_t budgetWindowMs = 60000)
      : inner_(std::make_shared<RecordingSink>()),
        sink_(std::make_shared<ThrottledEventLogSink>(inner_, 300000, budgetWindowMs)) {}

  void Log(const std::string& text, spdlog::level::level_enum level = spdlog::level::warn) {
    sink_->log(spdlog::details::log_msg("quillsvc", level, text));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Forwarded& record : inner_->records) texts.push_back(record.text);
    return texts;
  }
  void Advance(std::chrono::nanoseconds by) { clock_.Advance(by); }

  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  std::shared_ptr<RecordingSink> inner_;
  std::shared_ptr<ThrottledEventLogSink> sink_;
};

TEST_F(ThrottledEventLogSinkTest, TwentyFiveWarningsGiveTwentyEventsAndOneNotice) {
  for (int i = 0; i < 25; ++i) {
    Log("warning " + std::to_string(i), i == 20 ? spdlog::level::err : spdlog::level::warn);
    Advance(10ms);
  }
  ASSERT_THAT(inner_->records, SizeIs(21));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(inner_->records[i].text, "warning " + std::to_string(i));
  EXPECT_EQ(inner_->records[20].text, kNotice);
  EXPECT_EQ(inner_->records[20].level, spdlog::level::err);
}

TEST_F(ThrottledEventLogSinkTest, RepeatsAreCountedAndReportedAfterExactlyThreeHundredSeconds) {
  for (int i = 0; i < 10; ++i) {
    Log("disk full");
    if (i < 9) Advance(5s);
  }
  EXPECT_THAT(Texts(), ElementsAre("disk full"));

  // The test clock moves in steps of 100 ns.
  Advance(300s - 45s - 100ns);
  Log("disk full");  // 299.9999999 s after the event: still a repeat
  EXPECT_THAT(Texts(), SizeIs(1));

  Advance(100ns);  // exactly 300 s
  Log("disk full");
  EXPECT_THAT(Texts(), ElementsAre("disk full",
                                   "disk full (repeated 10 more times since the previous entry, "
                                   "which were not written here)"));

  Advance(300s);
  Log("disk full");  // nothing suppressed since: no suffix
  EXPECT_EQ(Texts().back(), "disk full");
}

TEST_F(ThrottledEventLogSinkTest, RepeatWhileBudgetIsSpentIsStillCounted) {
  for (int i = 0; i < 20; ++i) Log("text " + std::to_string(i));
  for (int i = 0; i < 3; ++i) Log("text 0");
  EXPECT_THAT(Texts(), SizeIs(20)) << "a counted repeat is not a dropped record";

  Advance(300s);
  Log("text 0");
  EXPECT_EQ(Texts().back(),
            "text 0 (repeated 3 more times since the previous entry, which were not written here)");
}

TEST_F(ThrottledEventLogSinkTest, NewWindowAfterSixtyOneSecondsOfSilence) {
  for (int i = 0; i < 22; ++i) Log("burst " + std::to_string(i));
  ASSERT_THAT(Texts(), SizeIs(21));
  EXPECT_EQ(Texts().back(), kNotice);

  Advance(61s);
  for (int i = 0; i < 22; ++i) Log("after " + std::to_string(i));
  ASSERT_THAT(Texts(), SizeIs(42));
  EXPECT_EQ(Texts()[21], "after 0");
  EXPECT_EQ(Texts().back(), kNotice);
}

TEST_F(ThrottledEventLogSinkTest, DroppedRecordIsNotRemembered) {
  for (int i = 0; i < 21; ++i) Log("text " + std::to_string(i));
  Advance(60s);
  Log("text 20");  // dropped before, so not a repeat now
  EXPECT_EQ(Texts().back(), "text 20");
}

TEST_F(ThrottledEventLogSinkTest, NoInnerSinkWritesNothing) {
  ThrottledEventLogSink empty(nullptr, 300000, 60000);
  EXPECT_NO_THROW(empty.log(spdlog::details::log_msg("quillsvc", spdlog::level::warn, "x")));
  EXPECT_NO_THROW(empty.flush());
}

// A 1 ms budget window lets the map fill within the duplicate window.
class ThrottledEventLogSinkMapTest : public ThrottledEventLogSinkTest {
 protected:
  ThrottledEventLogSinkMapTest() : ThrottledEventLogSinkTest(1) {}

  void LogTexts(int from, int to) {
    for (int i = from; i < to; ++i) {
      Log("text " + std::to_string(i));
      Advance(1ms);
    }
  }
};

TEST_F(ThrottledEventLogSinkMapTest, TwoHundredFiftySeventhRecentTextEmptiesTheMap) {
  LogTexts(0, 256);
  Log("text 255");
  ASSERT_THAT(Texts(), SizeIs(256)) << "the map holds all 256 texts";

  LogTexts(256, 257);  // map full of recent texts: emptied, then the new text alone
  Log("text 0");       // forgotten, so written again
  Log("text 256");     // remembered
  EXPECT_THAT(Texts(), SizeIs(258));
  EXPECT_EQ(Texts().back(), "text 0");
}

TEST_F(ThrottledEventLogSinkMapTest, FullMapDropsOnlyOldTextsWhenThereAreAny) {
  LogTexts(0, 10);
  Advance(300s);
  LogTexts(10, 256);
  LogTexts(256, 257);  // evicts texts 0..9 only
  const std::size_t written = Texts().size();
  Log("text 100");
  EXPECT_THAT(Texts(), SizeIs(written)) << "a recent text keeps its suppression";
  Log("text 5");
  EXPECT_THAT(Texts(), SizeIs(written + 1));
}

}  // namespace
}  // namespace quill
