// The machine's process table through quillhost's ops: the test ops that
// start and end processes, the processes op's answer read by the
// platform's own reader, and a program of the machine that enumerates,
// opens and reads tokens over the socket.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_enumeration.h"
#include "platform/process_table_host.h"
#include "platform/process_token.h"
#include "quillhost/host_connection.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using nlohmann::json;
using namespace platform;

const std::vector<ScenarioProcess> kScenarioProcesses = {
    {4100, u"C:\\Apps\\a.exe", "S-1-5-21-1-2-3-1001", {"S-1-5-32-545"}, {}, ""},
    {4104, u"D:\\Store\\app.exe", "S-1-5-21-1-2-3-1001", {}, {"S-1-5-12"}, "S-1-15-2-1"},
};

json Started(std::uint64_t processId, const char* image = "C:\\Apps\\b.exe") {
  return {{"op", "startProcess"}, {"processId", processId}, {"image", image}, {"user", "alice"},
          {"groups", {"S-1-5-80-1-2-3-4-5"}}};
}

class ProcessOpsTest : public ::testing::Test {
 protected:
  json Ask(json request, TestOps testOps = TestOps::Served) {
    machine_.testOps = testOps;
    request["id"] = 1;
    request = json::parse(request.dump());  // numbers as the wire gives them
    json reply;
    HostConnection connection(machine_, PeerCredentials{1, 0}, [&](const json& frame) {
      reply = frame;
      return true;
    });
    EXPECT_TRUE(connection.Handle(request)) << request.dump();
    return reply;
  }
  std::uint32_t Error(const json& request, TestOps testOps = TestOps::Served) {
    return Ask(request, testOps).value("error", 0xFFFFFFFFu);
  }
  std::vector<std::uint64_t> Listed() {
    std::vector<std::uint64_t> ids;
    const json reply = Ask({{"op", "processes"}});
    for (const json& record : reply["processes"]) ids.push_back(record["processId"]);
    return ids;
  }

  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  ProcessTable table_{kScenarioProcesses, {{"alice", "S-1-5-21-1-2-3-1001"}}};
  HostMachine machine_{model_, "", nullptr, nullptr, nullptr, nullptr, TestOps::Served, {}, &table_};
};

TEST_F(ProcessOpsTest, AStartedProcessIsListedUntilItEnds) {
  EXPECT_EQ(Listed(), (std::vector<std::uint64_t>{4100, 4104}));
  ASSERT_EQ(Error(Started(4108)), ERROR_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::uint64_t>{4100, 4104, 4108}));
  const auto started = table_.Find(4108);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->userSid, "S-1-5-21-1-2-3-1001") << "a user's name stands for its SID";

  ASSERT_EQ(Error({{"op", "endProcess"}, {"processId", 4100}}), ERROR_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::uint64_t>{4104, 4108}));
  EXPECT_EQ(Error({{"op", "endProcess"}, {"processId", 4100}}), ERROR_NOT_FOUND);
}

TEST_F(ProcessOpsTest, APidInUseIsRefused) {
  EXPECT_EQ(Error(Started(4100)), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(table_.Find(4100)->image, u"C:\\Apps\\a.exe") << "the running process stays";
}

TEST_F(ProcessOpsTest, BadFieldsAreRefusedAndNothingStarts) {
  json unknownKey = Started(5000);
  unknownKey["color"] = "red";
  json noUser = Started(5000);
  noUser.erase("user");
  json badGroup = Started(5000);
  badGroup["groups"] = {"S-1-5-32-545", "admins"};
  json emptyPackage = Started(5000);
  emptyPackage["package"] = "";
  json longService = Started(5000);
  longService["service"] = std::string(257, 's');
  const json cases[] = {
      Started(0),
      Started(1ull << 32),
      Started(5000, "a.exe"),
      Started(5000, "C:relative.exe"),
      Started(5000, ("C:\\" + std::string(kMaxMachineImageLength, 'a')).c_str()),
      {{"op", "startProcess"}, {"processId", 5000}, {"image", "C:\\a.exe"}, {"user", "bob"}},
      {{"op", "startProcess"}, {"processId", "5000"}, {"image", "C:\\a.exe"}, {"user", "alice"}},
      unknownKey, noUser, badGroup, emptyPackage, longService,
      {{"op", "endProcess"}, {"processId", -1}},
      {{"op", "endProcess"}},
  };
  for (const json& request : cases) {
    EXPECT_EQ(Error(request), ERROR_INVALID_PARAMETER) << request.dump().substr(0, 200);
  }
  EXPECT_EQ(Listed(), (std::vector<std::uint64_t>{4100, 4104}));
}

TEST_F(ProcessOpsTest, OnlyATestMachineStartsAndEndsProcesses) {
  EXPECT_EQ(Error(Started(4108), TestOps::Refused), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Error({{"op", "endProcess"}, {"processId", 4100}}, TestOps::Refused), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Error({{"op", "processes"}}, TestOps::Refused), ERROR_SUCCESS) << "any machine lists its processes";
  EXPECT_EQ(Listed(), (std::vector<std::uint64_t>{4100, 4104}));
}

TEST_F(ProcessOpsTest, AFullTableRefusesMoreProcesses) {
  for (std::uint64_t i = 0; i < ProcessTable::kMaxProcesses - kScenarioProcesses.size(); ++i) {
    ASSERT_EQ(table_.Add({100000 + i, u"C:\\a.exe", "S-1-5-18", {}, {}, ""}), ERROR_SUCCESS);
  }
  EXPECT_EQ(Error(Started(1u << 20)), ERROR_NO_SYSTEM_RESOURCES);
}

// The traffic ops read the table on other workers while test ops change it.
TEST_F(ProcessOpsTest, ReadersSeeWholeRecordsWhileTheTableChanges) {
  std::thread changer([&] {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_EQ(table_.Add({9000, u"C:\\Apps\\busy.exe", "S-1-5-18", {"S-1-5-32-545"}, {}, ""}), ERROR_SUCCESS);
      EXPECT_EQ(table_.Remove(9000), ERROR_SUCCESS);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    if (const auto found = table_.Find(9000)) {
      EXPECT_EQ(found->image, u"C:\\Apps\\busy.exe");
    }
    const auto all = table_.Snapshot();
    EXPECT_TRUE(all.size() == 2 || all.size() == 3) << all.size();
  }
  changer.join();
  EXPECT_FALSE(table_.Find(9000));
}

TEST_F(ProcessOpsTest, ThePlatformReadsTheAnswerAsTheMachineWroteIt) {
  const auto read = MachineProcessesFromJson(Ask({{"op", "processes"}})["processes"]);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  const MachineProcess& plain = (*read)[0];
  EXPECT_EQ(plain.processId, 4100u);
  EXPECT_EQ(plain.image, u"C:\\Apps\\a.exe");
  EXPECT_EQ(plain.user.ToText(), u"S-1-5-21-1-2-3-1001");
  ASSERT_EQ(plain.groups.size(), 1u);
  EXPECT_EQ(plain.groups[0].ToText(), u"S-1-5-32-545");
  EXPECT_FALSE(plain.package);
  const MachineProcess& contained = (*read)[1];
  ASSERT_EQ(contained.restricted.size(), 1u);
  EXPECT_EQ(contained.restricted[0].ToText(), u"S-1-5-12");
  ASSERT_TRUE(contained.package);
  EXPECT_EQ(contained.package->ToText(), u"S-1-15-2-1");
}

// A program of the machine: QUILL_HOST_SOCKET names a served socket.
class MachineProgramTest : public ::testing::Test {
 protected:
  MachineProgramTest() {
    server_.Start();
    setenv("QUILL_HOST_SOCKET", socket_.c_str(), 1);
  }
  ~MachineProgramTest() override {
    unsetenv("QUILL_HOST_SOCKET");
    server_.Stop();
  }

  std::vector<std::uint32_t> Enumerate() {
    std::vector<std::uint32_t> ids(4096);
    std::uint32_t bytes = 0;
    EXPECT_EQ(EnumProcesses(ids.data(), static_cast<std::uint32_t>(ids.size() * 4), &bytes), ERROR_SUCCESS);
    ids.resize(bytes / 4);
    return ids;
  }
  static bool Lists(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  const std::string socket_ = (std::filesystem::temp_directory_path() /
                               ("quillhost-processes-" + std::to_string(std::random_device()()) + ".sock"))
                                  .string();
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  ProcessTable table_{kScenarioProcesses, {}};
  HostServer server_{model_, socket_, "", nullptr, nullptr, nullptr, nullptr, TestOps::Served, &table_};
};

TEST_F(MachineProgramTest, AnEnumerationSeesTheTableAndTheOpensAfterItSeeTheSameOne) {
  ASSERT_TRUE(Lists(Enumerate(), 4100));
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 4100, &process), ERROR_SUCCESS);
  std::u16string image;
  ASSERT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_WIN32, 4096, &image), ERROR_SUCCESS);
  EXPECT_EQ(image, u"C:\\Apps\\a.exe");

  // Changes of the machine reach this program with its next enumeration.
  ASSERT_EQ(table_.Remove(4100), ERROR_SUCCESS);
  ASSERT_EQ(table_.Add({4108, u"C:\\Apps\\b.exe", "S-1-5-18", {}, {}, ""}), ERROR_SUCCESS);
  ProcessHandle later;
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 4100, &later), ERROR_SUCCESS);
  const auto ids = Enumerate();
  EXPECT_FALSE(Lists(ids, 4100));
  EXPECT_TRUE(Lists(ids, 4108));
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 4108, &later), ERROR_SUCCESS);
  TokenHandle token;
  ASSERT_EQ(OpenProcessToken(later, TOKEN_QUERY, &token), ERROR_SUCCESS);
  std::uint32_t needed = 0;
  EXPECT_EQ(GetTokenAccessInformation(token, {}, &needed), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GE(needed, 88u);
  EXPECT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_WIN32, 4096, &image), ERROR_SUCCESS)
      << "a handle keeps the record it was opened for";
}

TEST_F(MachineProgramTest, AMachineThatCannotBeAskedFailsTheEnumeration) {
  server_.Stop();
  std::uint32_t id = 0;
  std::uint32_t bytes = 0;
  EXPECT_EQ(EnumProcesses(&id, sizeof id, &bytes), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

}  // namespace
}  // namespace quill::host
