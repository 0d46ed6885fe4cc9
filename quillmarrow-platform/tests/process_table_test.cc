// The machine's process table as a program sees it: the enumeration, opens,
// images and tokens of table processes beside the host's own processes and
// pipe peers, and the reader of quillhost's answer against hostile peers.
#include "platform/process_table.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/host_protocol.h"
#include "platform/peer_processes.h"
#include "platform/process.h"
#include "platform/process_descriptor.h"
#include "platform/process_enumeration.h"
#include "platform/process_table_host.h"
#include "platform/process_token.h"
#include "platform/token.h"

namespace quill::platform {
namespace {

using nlohmann::json;

Sid S(std::u16string_view text) { return *Sid::FromText(text); }

// A pid no host process has: pid_max itself is never handed out.
std::uint32_t FreeHostPid() {
  std::ifstream file("/proc/sys/kernel/pid_max");
  std::uint32_t pidMax = 0;
  file >> pidMax;
  return pidMax;
}

const std::uint32_t kFreePid = FreeHostPid();
const std::uint32_t kOwnPid = static_cast<std::uint32_t>(::getpid());

class ProcessTableTest : public ::testing::Test {
 protected:
  // A plain process, one in an app container with a restricted SID, and one
  // that takes this program's own pid.
  ScopedProcessTable table_{{
      {kFreePid, u"C:\\Apps\\a.exe", S(u"S-1-5-21-1-2-3-1001"), {S(u"S-1-5-32-545")}, {}, std::nullopt},
      {kFreePid - 1, u"D:\\Store\\app.exe", S(u"S-1-5-21-1-2-3-1001"), {}, {S(u"S-1-5-12")}, S(u"S-1-15-2-1")},
      {kOwnPid, u"C:\\Windows\\svchost.exe", S(u"S-1-5-18"), {S(u"S-1-5-80-1-2-3-4-5")}, {}, std::nullopt},
  }};

  static std::vector<std::uint32_t> Enumerate(std::uint32_t capacity, std::uint32_t* bytes) {
    std::vector<std::uint32_t> ids(capacity);
    EXPECT_EQ(EnumProcesses(ids.data(), capacity * 4, bytes), ERROR_SUCCESS);
    ids.resize(std::min(capacity, *bytes / 4));
    return ids;
  }

  static TokenHandle OpenToken(std::uint32_t pid) {
    ProcessHandle process;
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, pid, &process), ERROR_SUCCESS);
    TokenHandle token;
    EXPECT_EQ(OpenProcessToken(process, TOKEN_QUERY, &token), ERROR_SUCCESS);
    return token;
  }

  // The access information read with the size query first, as the service does.
  static std::vector<std::uintptr_t> ReadAccessInformation(const TokenHandle& token) {
    std::uint32_t needed = 0;
    EXPECT_EQ(GetTokenAccessInformation(token, {}, &needed), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(needed, 88u);
    std::vector<std::uintptr_t> buffer((needed + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t));
    std::uint32_t written = 0;
    EXPECT_EQ(GetTokenAccessInformation(token, std::as_writable_bytes(std::span(buffer)), &written), ERROR_SUCCESS);
    EXPECT_EQ(written, needed);
    return buffer;
  }

  static std::vector<std::u16string> SidTexts(const SidAndAttributesHash* list) {
    std::vector<std::u16string> texts;
    for (std::uint32_t i = 0; i < list->sidCount; ++i) {
      texts.push_back(Sid::FromView(SidView(list->sidAttr[i].sid))->ToText());
    }
    return texts;
  }
};

TEST_F(ProcessTableTest, ASmallBufferIsFilledAndGivesItsOwnSizeBack) {
  std::uint32_t bytes = 0;
  const auto two = Enumerate(2, &bytes);
  EXPECT_EQ(bytes, 8u) << "the caller sees a full buffer and asks again with more";
  EXPECT_EQ(two, (std::vector<std::uint32_t>{kOwnPid, kFreePid - 1})) << "the table first, ascending";

  std::uint32_t id = 0;
  EXPECT_EQ(EnumProcesses(&id, 3, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 3u) << "no whole id fits, the buffer is still full";
  EXPECT_EQ(EnumProcesses(nullptr, 4, &bytes), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTableTest, TheWholeListHoldsTheTableAndTheHostsProcessesEachOnce) {
  std::uint32_t bytes = 0;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t capacity = 1024;; capacity *= 2) {
    ids = Enumerate(capacity, &bytes);
    if (bytes < capacity * 4) break;
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + 3));
  for (const std::uint32_t pid : {kFreePid, kFreePid - 1, kOwnPid, 1u}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), pid), 1) << pid;
  }
}

TEST_F(ProcessTableTest, ATableProcessOpensWithItsImageInBothForms) {
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, kFreePid - 1, &process), ERROR_SUCCESS);
  EXPECT_EQ(process.Pid(), kFreePid - 1);
  std::u16string image;
  ASSERT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_WIN32, 4096, &image), ERROR_SUCCESS);
  EXPECT_EQ(image, u"D:\\Store\\app.exe");
  ASSERT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_NATIVE, 4096, &image), ERROR_SUCCESS);
  EXPECT_EQ(image, u"\\Device\\HarddiskVolume4\\Store\\app.exe");
  EXPECT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_WIN32, 16, &image), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(ProcessTableTest, ATableProcessHidesTheHostProcessOfItsPid) {
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, false, kOwnPid, &process), ERROR_SUCCESS);
  EXPECT_EQ(process.Descriptor(), -1);
  std::u16string image;
  ASSERT_EQ(QueryFullProcessImageName(process, PROCESS_NAME_WIN32, 4096, &image), ERROR_SUCCESS);
  EXPECT_EQ(image, u"C:\\Windows\\svchost.exe");
  // The table tells no process's end.
  EXPECT_EQ(WaitForProcess(process, 0), WAIT_FAILED);
  std::uint32_t exitCode = 0;
  EXPECT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_NOT_SUPPORTED);
}

TEST_F(ProcessTableTest, ATokenLaysOutTheUserGroupsRestrictedSidsAndPackage) {
  const auto plain = ReadAccessInformation(OpenToken(kFreePid));
  const auto* info = reinterpret_cast<const TokenAccessInformation*>(plain.data());
  EXPECT_EQ(SidTexts(info->sidHash), (std::vector<std::u16string>{u"S-1-5-21-1-2-3-1001", u"S-1-5-32-545"}));
  EXPECT_EQ(info->restrictedSidHash->sidCount, 0u);
  EXPECT_EQ(info->packageSid, nullptr);

  const auto contained = ReadAccessInformation(OpenToken(kFreePid - 1));
  info = reinterpret_cast<const TokenAccessInformation*>(contained.data());
  EXPECT_EQ(SidTexts(info->restrictedSidHash), std::vector<std::u16string>{u"S-1-5-12"});
  ASSERT_NE(info->packageSid, nullptr);
  EXPECT_EQ(Sid::FromView(SidView(info->packageSid))->ToText(), u"S-1-15-2-1");
}

TEST_F(ProcessTableTest, ATokenRefusesMissingRightsAndBadBuffers) {
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(SYNCHRONIZE, false, kFreePid, &process), ERROR_SUCCESS);
  TokenHandle token;
  EXPECT_EQ(OpenProcessToken(process, TOKEN_QUERY, &token), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenProcessToken(ProcessHandle(), TOKEN_QUERY, &token), ERROR_INVALID_HANDLE);

  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, kFreePid, &process), ERROR_SUCCESS);
  ASSERT_EQ(OpenProcessToken(process, 0, &token), ERROR_SUCCESS);
  std::uint32_t needed = 0;
  EXPECT_EQ(GetTokenAccessInformation(token, {}, &needed), ERROR_ACCESS_DENIED);

  token = OpenToken(kFreePid);
  process.Close();
  ASSERT_EQ(GetTokenAccessInformation(token, {}, &needed), ERROR_INSUFFICIENT_BUFFER) << "outlives its process handle";
  std::vector<std::uintptr_t> buffer(needed / sizeof(std::uintptr_t) + 2);
  const auto bytes = std::as_writable_bytes(std::span(buffer));
  EXPECT_EQ(GetTokenAccessInformation(token, bytes.first(needed - 1), &needed), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetTokenAccessInformation(token, bytes.subspan(1, needed), &needed), ERROR_NOACCESS);
  token.Close();
  EXPECT_EQ(GetTokenAccessInformation(token, bytes, &needed), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTableTest, APipePeerStillWinsOverTheTable) {
  const UniqueFd own = OpenProcessDescriptor(kOwnPid);
  ASSERT_TRUE(own.IsValid());
  PeerProcessRegistration peer(kFreePid, own.Get());
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, kFreePid, &process), ERROR_SUCCESS);
  EXPECT_NE(process.Descriptor(), -1);
  EXPECT_EQ(process.MachineRecord(), nullptr);
  TokenHandle token;
  EXPECT_EQ(OpenProcessToken(process, TOKEN_QUERY, &token), ERROR_ACCESS_DENIED) << "a host process has no token";
}

TEST_F(ProcessTableTest, APidNeitherTheTableNorTheHostHasIsUnknown) {
  ProcessHandle process;
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, kFreePid + 1, &process), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 0, &process), ERROR_INVALID_PARAMETER);
}

TEST(ProcessTableWithoutTable, HostProcessesOpenAsBeforeAndHaveNoToken) {
  ProcessHandle process;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, kOwnPid, &process), ERROR_SUCCESS);
  EXPECT_NE(process.Descriptor(), -1);
  TokenHandle token;
  EXPECT_EQ(OpenProcessToken(process, TOKEN_QUERY, &token), ERROR_ACCESS_DENIED);
  std::uint32_t id = 0;
  std::uint32_t bytes = 0;
  EXPECT_EQ(EnumProcesses(&id, sizeof id, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, sizeof id) << "the host has more than one process";
}

TEST(ScopedProcessTable, RefusesAZeroOrRepeatedPidAndAnImageWithoutADrive) {
  const Sid user = S(u"S-1-5-18");
  const std::vector<std::vector<MachineProcess>> bad = {
      {{0, u"C:\\a.exe", user, {}, {}, std::nullopt}},
      {{5, u"C:\\a.exe", user, {}, {}, std::nullopt}, {5, u"C:\\b.exe", user, {}, {}, std::nullopt}},
      {{5, u"a.exe", user, {}, {}, std::nullopt}},
      {{5, u"", user, {}, {}, std::nullopt}},
  };
  for (const auto& processes : bad) {
    EXPECT_THROW(ScopedProcessTable{processes}, HresultError);
  }
}

// Records that break the answer's format, one fault each.
const char* const kBadAnswers[] = {
    R"("not a list")",
    R"([5])",
    R"([{"processId": 5, "image": "C:\\a.exe"}])",
    R"([{"processId": 0, "image": "C:\\a.exe", "user": "S-1-5-18"}])",
    R"([{"processId": 4294967296, "image": "C:\\a.exe", "user": "S-1-5-18"}])",
    R"([{"processId": -5, "image": "C:\\a.exe", "user": "S-1-5-18"}])",
    R"([{"processId": "5", "image": "C:\\a.exe", "user": "S-1-5-18"}])",
    R"([{"processId": 5, "image": "a.exe", "user": "S-1-5-18"}])",
    R"([{"processId": 5, "image": 7, "user": "S-1-5-18"}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "alice"}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "groups": "S-1-5-32-545"}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "groups": [null]}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "restricted": ["S-2-5"]}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "package": 15}])",
    R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "token": {}}])",
};

TEST(MachineProcessesFromJson, RefusesEveryBrokenRecord) {
  const auto good = MachineProcessesFromJson(json::parse(
      R"([{"processId": 5, "image": "C:\\a.exe", "user": "S-1-5-18", "groups": [], "restricted": [], "package": ""}])"));
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->at(0).package) << "an empty package is none";
  for (const char* answer : kBadAnswers) {
    EXPECT_FALSE(MachineProcessesFromJson(json::parse(answer))) << answer;
  }
}

TEST(MachineProcessesFromJson, RefusesTooManyProcessesAndTooLongAnImage) {
  const json record{{"processId", 5u}, {"image", "C:\\a.exe"}, {"user", "S-1-5-18"}};
  EXPECT_TRUE(MachineProcessesFromJson(json::array({record})));
  EXPECT_FALSE(MachineProcessesFromJson(json(std::vector<json>(kMaxMachineProcesses + 1, record))));
  json longImage = record;
  longImage["image"] = "C:\\" + std::string(kMaxMachineImageLength - 2, 'a');
  EXPECT_FALSE(MachineProcessesFromJson(json::array({longImage})));
  longImage["image"] = "C:\\" + std::string(kMaxMachineImageLength - 3, 'a');
  EXPECT_TRUE(MachineProcessesFromJson(json::array({longImage})));
}

// A listener that answers the first request of one connection with `bytes`.
class HostilePeer {
 public:
  explicit HostilePeer(std::string bytes) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      host_protocol::FrameReader reader;
      json request;
      if (host_protocol::ReadFrame(peer, reader, request)) {
        (void)!::write(peer, bytes.data(), bytes.size());
      }
      ::close(peer);
    });
  }
  ~HostilePeer() {
    thread_.join();
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  const std::string path_ = (std::filesystem::temp_directory_path() /
                             ("quill-processes-" + std::to_string(std::random_device()()) + ".sock"))
                                .string();
  int listener_ = -1;
  std::thread thread_;
};

TEST(AskMachineProcesses, AHostileAnswerIsRefused) {
  const std::string huge = std::string("\xff\xff\xff\x7f", 4) + "{";
  const struct {
    std::string bytes;
    Win32Error error;
  } cases[] = {
      {huge, ERROR_INVALID_DATA},
      {"", ERROR_INVALID_DATA},
      {host_protocol::EncodeFrame({{"id", 2}, {"error", 0}, {"processes", json::array()}}), ERROR_INVALID_DATA},
      {host_protocol::EncodeFrame({{"id", 1}, {"error", 0}, {"processes", "all"}}), ERROR_INVALID_DATA},
      {host_protocol::EncodeFrame({{"id", 1}, {"error", 0}}), ERROR_INVALID_DATA},
      {host_protocol::EncodeFrame({{"id", 1}, {"error", ERROR_ACCESS_DENIED}}), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    HostilePeer peer(c.bytes);
    std::vector<MachineProcess> processes;
    EXPECT_EQ(AskMachineProcesses(peer.Path(), &processes), c.error) << c.bytes.substr(0, 60);
    EXPECT_TRUE(processes.empty());
  }
}

}  // namespace
}  // namespace quill::platform
