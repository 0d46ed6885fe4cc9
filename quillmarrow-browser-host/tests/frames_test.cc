// The frames of both wires, the host's log and its batch handling without a
// service (the relay's refusals are in service_relay_test.cc).
#include "browserhost/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "browserhost/host_log.h"
#include "browserhost/native_message.h"
#include "browserhost/observation_batch.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "tests/memory_stream.h"

namespace quill::browserhost {
namespace {

using testing::Frame;
using testing::Header;
using testing::MemoryStream;

constexpr char16_t kLocalAppData[] = u"C:\\Users\\tester\\AppData\\Local";
constexpr char16_t kLogFile[] =
    u"C:\\Users\\tester\\AppData\\Local\\Tallowmere\\Quillmarrow\\logs\\quillbrowserhost.log";

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetEnvironmentVariable(u"LOCALAPPDATA", kLocalAppData); }
  void TearDown() override { platform::SetEnvironmentVariable(u"LOCALAPPDATA", std::nullopt); }
  std::string LogText() {
    std::string text;
    platform::ReadWholeFile(kLogFile, text);
    return text;
  }
  platform::TestMachine machine_;
};

TEST_F(HostTest, NativeMessagesOfOneToOneMebibyteAreRead) {
  HostLog log;
  log.Open();
  const std::string largest(kMaxFrameBytes, 'x');
  MemoryStream input(Frame(largest) + Frame("{}"), 70000);
  EXPECT_EQ(ReadNativeMessage(input, log), largest);
  EXPECT_EQ(ReadNativeMessage(input, log), "{}");
  for (std::uint32_t call : input.calls) EXPECT_LE(call, kMaxCallBytes);
  EXPECT_FALSE(ReadNativeMessage(input, log));  // the end of the input
  EXPECT_EQ(LogText(), "");
}

TEST_F(HostTest, BadLengthsAndShortInputEndTheMessagesWithTheirWarnings) {
  struct Case {
    std::string input;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {Header(0), "native message rejected because the payload size is invalid"},
      {Header(kMaxFrameBytes + 1), "native message rejected because the payload size is invalid"},
      {Header(100) + std::string(60, 'x'), "native message ended before the full payload was read"},
      {Header(100), "native message ended before the full payload was read"},
      {Header(100).substr(0, 2), ""},
  };
  for (const Case& c : cases) {
    platform::RemoveFile(kLogFile);
    HostLog log;
    log.Open();
    MemoryStream input(c.input);
    EXPECT_FALSE(ReadNativeMessage(input, log));
    EXPECT_EQ(LogText().find(c.warning.empty() ? "[warning]" : "[warning] " + c.warning) != std::string::npos,
              !c.warning.empty())
        << LogText();
  }
}

TEST_F(HostTest, WritesAreBoundedAndSplit) {
  MemoryStream out;
  EXPECT_FALSE(WriteLengthPrefixed(out, std::string(kMaxFrameBytes + 1, 'x')));
  EXPECT_EQ(out.output, "");
  EXPECT_TRUE(WriteLengthPrefixed(out, ""));
  EXPECT_EQ(out.output, Header(0));
  MemoryStream big;
  EXPECT_TRUE(WriteLengthPrefixed(big, std::string(kMaxFrameBytes, 'y')));
  EXPECT_EQ(big.output.size(), kMaxFrameBytes + 4);
  for (std::uint32_t call : big.calls) EXPECT_LE(call, kMaxCallBytes);
  MemoryStream failing;
  failing.failWrites = true;
  EXPECT_FALSE(WriteLengthPrefixed(failing, "{}"));
}

TEST_F(HostTest, TheLogAppendsLinesInLocalTimeWithCrLf) {
  platform::ManualClock clock;
  clock.SetSystemTime(platform::UnixSecondsToFileTime(1772373909) + 70'000);  // 2026-03-01 14:05:09.007 UTC
  clock.SetLocalOffsetSeconds(3600);
  platform::ScopedClockOverride useClock(clock);
  {
    HostLog earlier;
    earlier.Open();
    earlier.Write(HostLogLevel::Info, "first run");
  }
  HostLog log;
  log.Open();
  ASSERT_TRUE(log.IsOpen());
  EXPECT_EQ(log.LogPath(), kLogFile);
  log.Write(HostLogLevel::Debug, "not written");
  log.Write(HostLogLevel::Warning, "second run");
  log.Write(HostLogLevel::Error, "last");
  EXPECT_EQ(LogText(),
            "2026-03-01 15:05:09.007 [info] first run\r\n"
            "2026-03-01 15:05:09.007 [warning] second run\r\n"
            "2026-03-01 15:05:09.007 [error] last\r\n");
}

TEST_F(HostTest, ALogThatCannotOpenLeavesItsPathOrNothing) {
  {
    platform::ScopedFault denied(platform::fault::kDirCreate, platform::ERROR_ACCESS_DENIED);
    HostLog log;
    log.Open();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.LogPath(), kLogFile);
    MemoryStream out;
    HandleNativeMessage("{}", out, log);
    EXPECT_EQ(out.output, Frame(R"({"ok":false,"received":0,"logOpen":false,"logPath":"C:\\Users\\tester\\AppData)"
                                R"(\\Local\\Tallowmere\\Quillmarrow\\logs\\quillbrowserhost.log",)"
                                R"("error":"missing observations array"})"));
  }
  platform::SetEnvironmentVariable(u"LOCALAPPDATA", std::nullopt);
  HostLog log;
  log.Open();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.LogPath(), u"");
}

TEST_F(HostTest, MessagesThatAreNotRelayedGetTheirOwnReplies) {
  HostLog log;
  log.Open();
  MemoryStream out;
  HandleNativeMessage(R"({"type":"Quillmarrow.BrowserObservations","observations":[{"hostname":"a"},{"scheme":"x"}]})",
                      out, log);
  const std::string path = R"(C:\\Users\\tester\\AppData\\Local\\Tallowmere\\Quillmarrow\\logs\\quillbrowserhost.log)";
  EXPECT_EQ(out.output, Frame(R"({"ok":false,"received":1,"logOpen":true,"logPath":")" + path +
                              R"(","stored":0,"error":"unexpected message type"})"));
  EXPECT_NE(LogText().find("[warning] received native message with an unexpected type\r\n"), std::string::npos);
}

TEST_F(HostTest, WithoutAServiceTheBatchIsAnsweredAsUnavailable) {
  HostLog log;
  log.Open();
  MemoryStream out;
  HandleNativeMessage(R"({"type":"quillmarrow.browserObservations","observations":[{"hostname":"a","ip":"1.2.3.4"}]})",
                      out, log);
  const std::string reply = out.output.substr(4);
  EXPECT_NE(reply.find(R"("ok":false,"received":1,)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("stored":0,"error":"Quillmarrow service browser pipe is unavailable"})"), std::string::npos);
  const std::string text = LogText();
  EXPECT_NE(text.find("[info] received browser observation batch; browser=unknown count=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("[warning] Quillmarrow service browser pipe is unavailable\r\n"), std::string::npos);
  EXPECT_NE(text.find("[warning] browser observation batch was not stored by service; received=0 stored=0 "
                      "error=Quillmarrow service browser pipe is unavailable\r\n"),
            std::string::npos);
}

TEST(ObservationBatch, TheRelayedBatchHoldsOnlyKnownKeysEscapedAgain) {
  const ParsedObservations parsed =
      ParseObservations(R"({"observations":[{"hostname":"a\u00e9.test","ip":"1.2.3.4","extra":1},{"scheme":"https"},)"
                        R"({"hostname":"b.test","observedTimeUnixMs":-5}]})");
  ASSERT_TRUE(parsed.found);
  ASSERT_EQ(parsed.observations.size(), 2u);
  EXPECT_EQ(BuildServiceBatchJson("fire\"fox", "1.7e12", parsed.observations),
            R"({"type":"quillmarrow.browserObservations","browserFamily":"fire\"fox","batchTimeUnixMs":0,)"
            R"("observations":[{"hostname":"a?.test","ip":"1.2.3.4","scheme":"","resourceType":"",)"
            R"("observedTimeUnixMs":0},{"hostname":"b.test","ip":"","scheme":"","resourceType":"",)"
            R"("observedTimeUnixMs":0}]})");
}

TEST(ObservationBatch, AHundredThousandTinyObservationsWithinAFrameAreReadButNotRelayedBeyondIt) {
  std::string batch = R"({"type":"quillmarrow.browserObservations","observations":[)";
  for (int i = 0; i < 100'000; ++i) batch += R"({"ip":"1"})";
  batch += "]}";
  ASSERT_LE(batch.size(), kMaxFrameBytes);
  const ParsedObservations parsed = ParseObservations(batch);
  ASSERT_EQ(parsed.observations.size(), 100'000u);
  // Rebuilt with every key the batch outgrows a frame, and the relay's send refuses it.
  MemoryStream pipe;
  EXPECT_FALSE(WriteLengthPrefixed(pipe, BuildServiceBatchJson("", "0", parsed.observations)));
  EXPECT_EQ(pipe.output, "");
}

}  // namespace
}  // namespace quill::browserhost
