// quillhost's request handling without the socket: frames go into a
// HostConnection and its replies are collected, so every op meets mistyped
// fields directly and the connection is seen to go on serving after each.

#include "quillhost/host_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "platform/host_protocol.h"
#include "platform/test_machine.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;

class HostConnectionTest : public ::testing::Test {
 protected:
  ~HostConnectionTest() override { std::filesystem::remove(eventLog_); }

  HostConnection& Connection(TestOps testOps = TestOps::Refused) {
    machine_.testOps = testOps;
    if (!connection_) {
      connection_ = std::make_unique<HostConnection>(machine_, PeerCredentials{1, 0}, [this](const json& frame) {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        return true;
      });
    }
    return *connection_;
  }

  // The reply to one request; fails the test when the connection ends. The
  // request crosses as text, so its numbers read as the wire's do.
  json Ask(json request, TestOps testOps = TestOps::Refused) {
    request["id"] = nextId_;
    request = json::parse(request.dump());
    EXPECT_TRUE(Connection(testOps).Handle(request)) << request.dump();
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(frames_.empty()) << request.dump();
    if (frames_.empty()) return json();
    json reply = frames_.back();
    frames_.clear();
    EXPECT_EQ(reply.value("id", json()), json(nextId_++)) << reply.dump();
    return reply;
  }

  void WriteEventLog(int records, std::size_t textSize) {
    std::ofstream out(eventLog_, std::ios::trunc);
    for (int i = 0; i < records; ++i) out << json{{"eventId", i}, {"text", std::string(textSize, 'x')}}.dump() << "\n";
    out << "not a record\n";
  }

  const std::string eventLog_ =
      (std::filesystem::temp_directory_path() / ("quillhost-events-" + std::to_string(std::random_device()()))).string();
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  platform::ServiceManagerModel model_{{}, launcher_, {}};
  HostMachine machine_{model_, eventLog_, nullptr, nullptr, nullptr, nullptr, TestOps::Refused, {}};
  std::unique_ptr<HostConnection> connection_;
  std::mutex mutex_;
  std::vector<json> frames_;  // guarded by mutex_
  std::uint64_t nextId_ = 1;
};

// One mistyped (or, for a required field, missing) field per case.
const json kMistypedRequests[] = {
    {{"op", 1}},
    {{"op", nullptr}},
    {{"op", json::array({"ping"})}},
    {{"op", "openService"}, {"name", 7}},
    {{"op", "openService"}},
    {{"op", "start"}, {"name", json::array()}},
    {{"op", "control"}, {"name", "svc"}, {"control", "1"}},
    {{"op", "control"}, {"name", 1}, {"control", 1}},
    {{"op", "control"}, {"name", "svc"}, {"control", 1ull << 40}},
    {{"op", "query"}, {"name", true}},
    {{"op", "connectDispatcher"}, {"services", "svc"}},
    {{"op", "connectDispatcher"}, {"services", json::array({1})}},
    {{"op", "registerHandler"}, {"name", json::object()}},
    {{"op", "reportStatus"}, {"name", "svc"}, {"status", 5}},
    {{"op", "reportStatus"}, {"name", "svc"}, {"status", {{"serviceType", 16}}}},
    {{"op", "registerPowerSetting"}, {"name", "svc"}, {"setting", "zz"}},
    {{"op", "registerPowerSetting"}, {"name", "svc"}, {"setting", 16}},
    {{"op", "registerPowerSetting"}, {"name", "svc"}, {"setting", "00"}},
    {{"op", "unregisterPowerSetting"}, {"handle", -1}},
    {{"op", "deliver"}, {"name", "svc"}, {"control", 1}, {"data", 7}},
    {{"op", "deliver"}, {"name", "svc"}, {"control", 1}, {"data", "abc"}},
    {{"op", "deliver"}, {"name", "svc"}, {"control", 1}, {"eventType", "1"}},
    {{"op", "powerEvent"}, {"eventType", "x"}},
    {{"op", "powerEvent"}, {"eventType", 1}, {"setting", 1}},
    {{"op", "powerEvent"}, {"eventType", 1}, {"setting", std::string(32, '0')}, {"data", 7}},
    {{"op", "serviceRecord"}, {"name", 1.5}},
    {{"op", "setAdapters"}, {"adapters", "x"}},
    {{"op", "setAdapters"}},
    {{"op", "advanceClock"}, {"seconds", -5}},
    {{"op", "eventLog"}, {"start", "0"}},
    {{"op", "eventLog"}, {"maxCount", 0}},
    {{"op", "eventLog"}, {"maxCount", -1}},
    {{"op", "createService"}, {"name", "drv"}, {"startType", "3"}, {"image", "C:\\drv.sys"}},
    {{"op", "createService"}, {"name", "drv"}, {"startType", 3}},
    {{"op", "deleteService"}, {"name", 1}},
};

TEST_F(HostConnectionTest, EveryMistypedFieldIsRefusedAndTheConnectionGoesOn) {
  for (const json& request : kMistypedRequests) {
    EXPECT_EQ(Ask(request).value("error", 0u), platform::ERROR_INVALID_PARAMETER) << request.dump();
    EXPECT_EQ(Ask({{"op", "ping"}}).value("error", 1u), 0u) << "after " << request.dump();
  }
}

TEST_F(HostConnectionTest, MistypedTestOpFieldsAreRefusedOnATestMachine) {
  EXPECT_EQ(Ask({{"op", "raiseNotification"}, {"bits", "1"}}, TestOps::Served)["error"], platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ask({{"op", "raiseNotification"}}, TestOps::Served)["error"], platform::ERROR_INVALID_PARAMETER);
}

TEST_F(HostConnectionTest, OnlyLocalSystemInstallsAndDeletesKernelServices) {
  platform::TestMachine files;
  const json create = {{"op", "createService"}, {"name", "drv"}, {"startType", 3}, {"image", "C:\\drv.sys"}};
  const json remove = {{"op", "deleteService"}, {"name", "drv"}};
  std::vector<json> userReplies;
  auto withId = [](json request, std::uint64_t id) {
    request["id"] = id;
    return json::parse(request.dump());  // numbers as the wire gives them
  };
  HostConnection user(machine_, PeerCredentials{1, 1000}, [&](const json& frame) {
    userReplies.push_back(frame);
    return true;
  });
  ASSERT_TRUE(user.Handle(withId(create, 1)));
  EXPECT_EQ(userReplies.back()["error"], platform::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(model_.Exists(u"drv"));

  EXPECT_EQ(Ask(create)["error"], 0u);
  EXPECT_EQ(model_.Record(u"drv")->definition.imagePath, files.HostPath(u"C:\\drv.sys"));
  EXPECT_EQ(Ask(create)["error"], platform::ERROR_SERVICE_EXISTS);
  ASSERT_TRUE(user.Handle(withId(remove, 2)));
  EXPECT_EQ(userReplies.back()["error"], platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Ask(remove)["error"], 0u);
  EXPECT_EQ(Ask(remove)["error"], platform::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(HostConnectionTest, AnUnknownOpIsAnInvalidFunction) {
  EXPECT_EQ(Ask({{"op", "format"}})["error"], platform::ERROR_INVALID_FUNCTION);
  EXPECT_EQ(Ask({{"op", "ping"}})["error"], 0u);
}

TEST_F(HostConnectionTest, AFrameWithoutAUsableIdEndsTheConnection) {
  for (const json& id : {json(), json("1"), json(-1), json(1.5)}) {
    json request{{"op", "ping"}};
    if (!id.is_null()) request["id"] = id;
    HostConnection connection(machine_, {1, 0}, [](const json&) { return true; });
    EXPECT_FALSE(connection.Handle(json::parse(request.dump()))) << request.dump();
  }
}

TEST_F(HostConnectionTest, AControlDoneNobodyWaitsForEndsTheConnection) {
  EXPECT_FALSE(Connection().Handle(json::parse(R"({"op": "controlDone", "token": 1, "result": 0})")));
}

TEST_F(HostConnectionTest, TestOpsAreRefusedUnlessTheMachineIsATestMachine) {
  for (const char* op : {"raiseNotification", "driverState", "injectedReceives"}) {
    const json request{{"op", op}, {"bits", 1}};
    EXPECT_EQ(Ask(request, TestOps::Refused)["error"], platform::ERROR_ACCESS_DENIED) << op;
    // Served, but no driver is loaded and no network runs on this machine.
    EXPECT_EQ(Ask(request, TestOps::Served)["error"], platform::ERROR_SERVICE_NOT_ACTIVE) << op;
  }
}

TEST_F(HostConnectionTest, TheEventLogComesInPagesThatEachFitAFrame) {
  constexpr int kRecords = 3000;
  WriteEventLog(kRecords, 600);  // about 1.9 MB: more than one frame
  std::vector<json> records;
  std::uint64_t start = 0;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    const json page = Ask({{"op", "eventLog"}, {"start", start}});
    ASSERT_EQ(page["error"], 0u);
    EXPECT_TRUE(hp::FitsFrame(hp::EncodeFrame(page)));
    for (const json& record : page["records"]) records.push_back(record);
    more = page["more"].get<bool>();
    start = page["next"].get<std::uint64_t>();
  }
  EXPECT_GT(pages, 2);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(records[i]["eventId"], i);
}

TEST_F(HostConnectionTest, AnEventLogPageHoldsAtMostTheCountAskedFor) {
  WriteEventLog(5, 10);
  const json page = Ask({{"op", "eventLog"}, {"start", 1}, {"maxCount", 3}});
  ASSERT_EQ(page["records"].size(), 3u);
  EXPECT_EQ(page["records"][0]["eventId"], 1);
  EXPECT_EQ(page["next"], 4u);
  EXPECT_TRUE(page["more"].get<bool>());
  const json last = Ask({{"op", "eventLog"}, {"start", 4}});
  EXPECT_EQ(last["records"].size(), 1u);
  EXPECT_FALSE(last["more"].get<bool>());
}

TEST(HostReplyFrameTest, AReplyTooLargeForAFrameBecomesAnInsufficientBufferReply) {
  const json reply{{"id", 9}, {"error", 0}, {"records", std::string(hp::kMaxFrameSize, 'x')}};
  const std::string frame = hp::EncodeReplyFrame(reply);
  ASSERT_TRUE(hp::FitsFrame(frame));
  hp::FrameReader reader;
  reader.Append(frame);
  json decoded;
  ASSERT_EQ(reader.Next(decoded), hp::FrameReader::Result::Frame);
  EXPECT_EQ(decoded, (json{{"id", 9}, {"error", platform::ERROR_INSUFFICIENT_BUFFER}}));
  EXPECT_FALSE(hp::WriteFrame(-1, reply));  // never sent, whatever the socket
}

}  // namespace
}  // namespace quill::host
