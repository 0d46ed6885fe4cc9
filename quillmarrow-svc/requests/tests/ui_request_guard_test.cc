// The exception guards of the UI requests: which exceptions each kind of
// group catches, the reply text and what is logged.
#include "requests/ui_request_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/service_log.h"
#include "common/tests/raw_payload_bytes.h"
#include "common/tests/service_log_file.h"
#include "platform/error.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

constexpr char kGroupText[] = "Failed to handle UI firewall approval request";

enum class Thrown { Standard, Windows, Other };

[[noreturn]] void Throw(Thrown thrown) {
  switch (thrown) {
    case Thrown::Standard: throw std::runtime_error("The approval is no longer pending.");
    case Thrown::Windows: throw platform::HresultError(platform::E_FAIL, u"The store is locked.");
    case Thrown::Other: throw 7;
  }
  throw 0;
}

class UiRequestGuardTest : public ::testing::Test {
 protected:
  UiReply RunThrowing(UiGuard guard, Thrown thrown) {
    return RunGuarded(UiErrorGroup{guard, kGroupText}, [thrown]() -> UiReply { Throw(thrown); });
  }
  std::string LogText() { return testing::ServiceLogText(machine_); }
  void TearDown() override { ServiceLog::Shutdown(); }

  platform::TestMachine machine_;
};

TEST_F(UiRequestGuardTest, ACaughtExceptionFailsTheReplyWithItsTextAndLogsAsTheGroupSays) {
  struct Case {
    UiGuard guard;
    Thrown thrown;
    std::string message;
    std::string logged;  // empty: nothing of the group is logged
  };
  const Case cases[] = {
      {UiGuard::Logged, Thrown::Standard, "The approval is no longer pending.",
       "[warning] Failed to handle UI firewall approval request: The approval is no longer pending."},
      {UiGuard::Logged, Thrown::Windows, "0x80004005: The store is locked.",
       "[warning] Failed to handle UI firewall approval request (0x80004005): The store is locked."},
      {UiGuard::StandardOnly, Thrown::Standard, "The approval is no longer pending.",
       "[warning] Failed to handle UI firewall approval request: The approval is no longer pending."},
      {UiGuard::Unlogged, Thrown::Standard, "The approval is no longer pending.", ""},
      {UiGuard::Unlogged, Thrown::Windows, "0x80004005: The store is locked.", ""},
      {UiGuard::Router, Thrown::Standard, "The approval is no longer pending.", ""},
      {UiGuard::Router, Thrown::Windows, "The store is locked.", ""},
      {UiGuard::Router, Thrown::Other, "The router monitoring request could not be completed.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const UiReply reply = RunThrowing(c.guard, c.thrown);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, c.message);
    EXPECT_TRUE(reply.rawPayload.empty());
    const std::string log = LogText();
    if (c.logged.empty()) {
      EXPECT_EQ(log.find(kGroupText), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(log.find(kGroupText), log.rfind(kGroupText)) << "logged more than once: " << log;
    }
    machine_.Remove(testing::kServiceLogFile);
  }
}

TEST_F(UiRequestGuardTest, WhatAGroupDoesNotCatchLeavesTheGuard) {
  EXPECT_THROW(RunThrowing(UiGuard::StandardOnly, Thrown::Windows), platform::HresultError);
  EXPECT_THROW(RunThrowing(UiGuard::Logged, Thrown::Other), int);
  EXPECT_THROW(RunThrowing(UiGuard::Unlogged, Thrown::Other), int);
  EXPECT_THROW(RunThrowing(UiGuard::Unguarded, Thrown::Standard), std::runtime_error);
  EXPECT_THROW(RunThrowing(UiGuard::Unguarded, Thrown::Windows), platform::HresultError);
  EXPECT_EQ(LogText().find(kGroupText), std::string::npos);
}

TEST_F(UiRequestGuardTest, AReplyThatReturnsPassesThroughUnchanged) {
  for (const UiGuard guard : {UiGuard::Logged, UiGuard::StandardOnly, UiGuard::Unlogged, UiGuard::Router,
                              UiGuard::Unguarded}) {
    const UiReply reply = RunGuarded(UiErrorGroup{guard, kGroupText}, [] {
      return UiReply{false, "No address range is configured.", std::vector<std::uint8_t>{1, 2}};
    });
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, "No address range is configured.");
    EXPECT_EQ(testing::JoinedBytes(reply.rawPayload), (std::vector<std::uint8_t>{1, 2}));
  }
}

}  // namespace
}  // namespace quill
