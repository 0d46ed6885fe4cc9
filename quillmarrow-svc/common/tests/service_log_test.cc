#include "common/service_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/fault_injection.h"
#include "platform/scoped_file_size_limit.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::EventLogRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::u16string_view kLogs = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs";
constexpr std::u16string_view kLogFile = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs\\quillsvc.log";

class ServiceLogTest : public ::testing::Test {
 protected:
  ~ServiceLogTest() override { ServiceLog::Shutdown(); }

  std::string LogText() const { return machine_.ReadFile(kLogFile); }
  // The message parts of the file's lines, each checked for the line format.
  std::vector<std::string> LoggedMessages() const {
    static const std::regex line(
        R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(debug|info|warning|error|critical)\] (.*)\r)");
    std::vector<std::string> messages;
    const std::string text = LogText();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::smatch match;
      const std::string one = text.substr(start, end - start);
      EXPECT_TRUE(std::regex_match(one, match, line)) << one;
      messages.push_back("[" + match[2].str() + "] " + match[3].str());
    }
    EXPECT_EQ(start, text.size()) << "the last line is not ended";
    return messages;
  }

  platform::TestMachine machine_;
  platform::EventLogObserver events_;
};

TEST_F(ServiceLogTest, ConcurrentFirstUseSetsUpOnceAndKeepsEveryEntry) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) ServiceLog::Info("thread {} entry {}", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_THAT(LoggedMessages(), SizeIs(kThreads * kEntries));
  EXPECT_THAT(machine_.List(kLogs), ElementsAre("quillsvc.log"));
  EXPECT_EQ(spdlog::default_logger(), spdlog::get("quillsvc"));
}

TEST_F(ServiceLogTest, EachLevelReachesItsSinks) {
  ServiceLog::Debug("debug {}", 1);
  ServiceLog::Info("info {}", 2);
  EXPECT_THAT(events_.Records(), IsEmpty()) << "info goes to the file only";
  ServiceLog::Warn("warning {}", 3);
  ServiceLog::Error("error");
  ServiceLog::Critical("critical");
  ServiceLog::Log(static_cast<LogLevel>(7), "out of range");
  ServiceLog::Log(LogLevel::Warning, "by level");
  ServiceLog::Lifecycle("{} starting", "Quillmarrow Service");

  EXPECT_THAT(LoggedMessages(),
              ElementsAre("[info] info 2", "[warning] warning 3", "[error] error",
                          "[critical] critical", "[info] out of range", "[warning] by level",
                          "[info] Quillmarrow Service starting"));

  const std::vector<EventLogRecord> records = events_.Records();
  ASSERT_THAT(records, SizeIs(5));
  struct Expected {
    std::uint16_t type;
    std::uint16_t category;
    const char* text;
    const char* logger;
  };
  const Expected expected[] = {
      {platform::EVENTLOG_WARNING_TYPE, 3, "[warning] warning 3", "[quillsvc]"},
      {platform::EVENTLOG_ERROR_TYPE, 4, "[error] error", "[quillsvc]"},
      {platform::EVENTLOG_ERROR_TYPE, 5, "[critical] critical", "[quillsvc]"},
      {platform::EVENTLOG_WARNING_TYPE, 3, "[warning] by level", "[quillsvc]"},
      {platform::EVENTLOG_INFORMATION_TYPE, 2, "[info] Quillmarrow Service starting",
       "[quillsvc.lifecycle]"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].source, u"quillsvc");
    EXPECT_EQ(records[i].eventId, 1000u);
    EXPECT_EQ(records[i].type, expected[i].type);
    EXPECT_EQ(records[i].category, expected[i].category);
    const std::string text = platform::Utf16ToUtf8(records[i].text);
    // The library's full pattern: time, logger name, level, text.
    EXPECT_THAT(text, HasSubstr(std::string(expected[i].logger) + " " + expected[i].text));
    EXPECT_FALSE(records[i].userSid.empty());
  }
  EXPECT_THAT(machine_.EventLogLines(), SizeIs(5));
}

TEST_F(ServiceLogTest, HresultErrorLine) {
  ServiceLog::LogHresultError(LogLevel::Error, "Could not open the store",
                              platform::HresultError(platform::E_ACCESSDENIED, u"Access is denied."));
  ServiceLog::LogHresultError(LogLevel::Warning, "Plain",
                              platform::HresultError(static_cast<platform::HRESULT>(0x8007000Eu), u""));
  EXPECT_THAT(LoggedMessages(),
              ElementsAre("[error] Could not open the store (0x80070005): Access is denied.",
                          "[warning] Plain (0x8007000E): "));
}

TEST_F(ServiceLogTest, DefaultLoggerWritesThroughTheServiceLogger) {
  ServiceLog::EnsureInitialized();
  spdlog::info("through the library");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] through the library"));
}

TEST_F(ServiceLogTest, SetUpAgainAfterShutdownAppendsToTheSameFile) {
  ServiceLog::Info("before");
  ServiceLog::Shutdown();
  EXPECT_EQ(spdlog::get("quillsvc"), nullptr);
  ServiceLog::Info("after");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] before", "[info] after"));
}

// Regression: after a shutdown the library had no default logger, and a
// component logging through it crashed.
TEST_F(ServiceLogTest, LibraryLoggingAfterShutdownIsDropped) {
  ServiceLog::Info("before");
  ServiceLog::Shutdown();
  spdlog::warn("after shutdown");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] before"));
}

TEST_F(ServiceLogTest, RotationKeepsAtMostSixFiles) {
  // 31 entries fill a file; 190 make six rotations, the last replacing the oldest.
  const std::string chunk(256 * 1024, 'x');
  for (int i = 0; i < 190; ++i) ServiceLog::Info("{} {}", i, chunk);
  EXPECT_THAT(machine_.List(kLogs),
              ElementsAre("quillsvc.1.log", "quillsvc.2.log", "quillsvc.3.log", "quillsvc.4.log",
                          "quillsvc.5.log", "quillsvc.log"));
  for (const char16_t* name : {u"\\quillsvc.1.log", u"\\quillsvc.5.log"}) {
    EXPECT_LE(machine_.ReadFile(std::u16string(kLogs) + name).size(), 8u * 1024 * 1024);
  }
}

// Regression: the library's file sink wrote through stdio, whose flush on a
// full disk left part of a line in the file for the next line to run on from.
TEST_F(ServiceLogTest, ADiskThatTakesPartOfALineKeepsNoneOfIt) {
  ServiceLog::Info("before");
  const std::size_t size = LogText().size();
  {
    platform::ScopedFileSizeLimit limit(size + 10);
    ASSERT_TRUE(limit.Applied());
    ServiceLog::Info("does not fit {}", std::string(200, 'x'));
  }
  EXPECT_EQ(LogText().size(), size);
  ServiceLog::Info("after");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] before", "[info] after"));
}

TEST_F(ServiceLogTest, AFullDiskLosesTheLineAndTheNextOneIsWrittenWhole) {
  ServiceLog::Info("before");
  {
    platform::ScopedFault full(platform::fault::kFileWrite, platform::ERROR_DISK_FULL, kLogFile);
    ServiceLog::Info("lost");
    EXPECT_EQ(full.Failures(), 1u);
  }
  ServiceLog::Info("after");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] before", "[info] after"));
}

// Regression: an entry made while logging cannot be set up threw out of the
// caller. Now it falls back to standard error and the event log.
TEST_F(ServiceLogTest, EntryNeverThrowsWhenSetUpFails) {
  platform::SetEnvironmentVariable(u"ProgramData", std::nullopt);
  try {
    ServiceLog::EnsureInitialized();
    ADD_FAILURE() << "set-up succeeded without ProgramData";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x80070003u);
  }

  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(ServiceLog::Info("info while broken"));
  EXPECT_NO_THROW(ServiceLog::Warn("warning while broken"));
  EXPECT_NO_THROW(ServiceLog::Lifecycle("lifecycle while broken"));
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(console, HasSubstr("Service logging could not be set up"));
  EXPECT_THAT(console, HasSubstr("info while broken"));
  EXPECT_THAT(console, HasSubstr("warning while broken"));

  std::vector<std::string> texts;
  for (const EventLogRecord& record : events_.Records()) texts.push_back(platform::Utf16ToUtf8(record.text));
  EXPECT_THAT(texts, ElementsAre(HasSubstr("could not be set up"), HasSubstr("warning while broken"),
                                 HasSubstr("lifecycle while broken")));
  EXPECT_FALSE(machine_.Exists(kLogs));

  platform::SetEnvironmentVariable(u"ProgramData", u"C:\\ProgramData");
  ServiceLog::Info("repaired");
  EXPECT_THAT(LoggedMessages(), ElementsAre("[info] repaired"));
}

}  // namespace
}  // namespace quill
