// The connection task's retry schedule on the injected clock, with no
// service at all.
#include <gtest/gtest.h>

#include <vector>

#include "client_fixture.h"

namespace quill::ui_lib::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kOpenFailure[] =
    "Service connection failed: failed to open service pipe \\\\.\\pipe\\Tallowmere.Quillmarrow.Service: "
    "The system cannot find the file specified. (os error 2)";

class ConnectionSchedule : public ClientFixture {};

TEST_F(ConnectionSchedule, QuickRetriesForTenSecondsThenBacksOffWithFourProtocolErrors) {
  StartClient();
  std::vector<std::chrono::milliseconds> pauses;
  for (int step = 0; step < 46; ++step) {
    const auto pause = clock_->AdvanceToNextWake();
    ASSERT_TRUE(pause) << "no pause after step " << step;
    pauses.push_back(*pause);
  }
  std::vector<std::chrono::milliseconds> expected(40, 250ms);
  for (const auto seconds : {1s, 2s, 4s, 5s, 5s, 5s}) expected.push_back(seconds);
  EXPECT_EQ(pauses, expected);

  const std::vector<std::string> errors = Payloads("service://protocol-error");
  ASSERT_EQ(errors.size(), 4u);
  for (const std::string& error : errors) EXPECT_EQ(error, serialize_message_payload(kOpenFailure));
  const std::vector<std::string> states = Payloads("service://connection-state");
  EXPECT_EQ(states.front(), R"({"connected":false,"status":"reconnecting","errorMessage":""})");
  EXPECT_EQ(client_->connection_state(), (ServiceConnectionState{false, "reconnecting", kOpenFailure}));
  // Neither the flag nor the status changed: no state line, only the four warnings.
  const std::string log = Log();
  std::size_t warnings = 0;
  for (std::size_t at = log.find("[warning] Service protocol error: "); at != std::string::npos;
       at = log.find("[warning] Service protocol error: ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 4u);
  EXPECT_EQ(log.find("Service connection lost"), std::string::npos);
  EXPECT_EQ(log.find("Service connection established"), std::string::npos);
}

}  // namespace
}  // namespace quill::ui_lib::testing
