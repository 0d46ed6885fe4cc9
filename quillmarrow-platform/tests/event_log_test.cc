#include "platform/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/manual_clock.h"
#include "platform/test_machine.h"

namespace quill::platform {
namespace {

using ::testing::SizeIs;

TEST(EventLogTest, ReportsGoToTheMachineFileAndTheObservers) {
  TestMachine machine;
  ManualClock clock;
  ScopedClockOverride override(clock);
  EventLogObserver observer;

  std::unique_ptr<EventSource> source;
  ASSERT_EQ(EventSource::Register(u"quillsvc", source), ERROR_SUCCESS);
  ASSERT_EQ(source->Report(EVENTLOG_WARNING_TYPE, 3, 1000, u"S-1-5-18", u"disk \"full\"\n\u00e9"),
            ERROR_SUCCESS);
  ASSERT_EQ(source->Report(EVENTLOG_INFORMATION_TYPE, 2, 1000, u"", u"started"), ERROR_SUCCESS);

  const std::vector<EventLogRecord> records = observer.Records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].source, u"quillsvc");
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].category, 3);
  EXPECT_EQ(records[0].eventId, 1000u);
  EXPECT_EQ(records[0].userSid, u"S-1-5-18");
  EXPECT_EQ(records[0].text, u"disk \"full\"\n\u00e9");
  EXPECT_EQ(records[0].time, FileTimeToUnixSeconds(clock.SystemTimeAsFileTime()));

  const std::vector<std::string> lines = machine.EventLogLines();
  ASSERT_THAT(lines, SizeIs(2));
  const nlohmann::json first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["source"], "quillsvc");
  EXPECT_EQ(first["type"], 2);
  EXPECT_EQ(first["category"], 3);
  EXPECT_EQ(first["eventId"], 1000);
  EXPECT_EQ(first["sid"], "S-1-5-18");
  EXPECT_EQ(first["text"], "disk \"full\"\n\xC3\xA9");
  EXPECT_EQ(first["time"], records[0].time);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["text"], "started");
}

TEST(EventLogTest, RefusesWhatThePlatformRefuses) {
  TestMachine machine;
  std::unique_ptr<EventSource> source;
  EXPECT_EQ(EventSource::Register(u"", source), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(EventSource::Register(u"quillsvc", source), ERROR_SUCCESS);
  EXPECT_EQ(source->Report(0x0003, 0, 1000, u"", u"x"), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(machine.EventLogLines().empty());
}

TEST(EventLogTest, UnwritableFileIsAnErrorButObserversSeeTheRecord) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\eventlog.jsonl", 0, 0700);  // a folder where the file should go
  setenv("QUILL_EVENT_LOG", machine.HostPath(u"C:\\eventlog.jsonl").c_str(), 1);
  EventLogObserver observer;
  std::unique_ptr<EventSource> source;
  ASSERT_EQ(EventSource::Register(u"quillsvc", source), ERROR_SUCCESS);
  EXPECT_NE(source->Report(EVENTLOG_ERROR_TYPE, 4, 1000, u"", u"lost"), ERROR_SUCCESS);
  EXPECT_THAT(observer.Records(), SizeIs(1));
}

}  // namespace
}  // namespace quill::platform
