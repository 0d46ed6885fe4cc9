// "users.refresh_names" through the dispatcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/service_runtime.h"
#include "host/tests/runtime_fixture.h"
#include "ui/envelope.h"

namespace quill::testing {
namespace {

class UsersRequestsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    MakeRuntime();
    runtime_->Database().Open();
  }
};

TEST_F(UsersRequestsTest, RefreshWithoutConnectionStatisticsCountsNothing) {
  ui::Envelope request;
  request.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Request);
  request.requestId = "r-1";
  request.method = "users.refresh_names";
  request.message = "{}";
  ui::Envelope response;
  response.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Response);
  RawPayload rawPayload;

  ASSERT_TRUE(runtime_->HandleUiRequest(request, response, rawPayload));

  EXPECT_TRUE(response.success);
  EXPECT_EQ(response.message, R"({"total":0,"resolved":0,"unresolved":0,"changed":0})");
  EXPECT_TRUE(rawPayload.empty());
}

}  // namespace
}  // namespace quill::testing
