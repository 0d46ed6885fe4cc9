#include "host/service_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/manual_clock.h"
#include "platform/registry.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-03-01 14:05:09 UTC.
constexpr std::int64_t kDumpTime = 1772373909;
constexpr std::u16string_view kDefaultFolder = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps";
constexpr std::u16string_view kDumpName = u"quillsvc-stuck-workers-20260301T140509Z.dmp";

std::uint32_t ReadU32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

class ServiceDumpTest : public ::testing::Test {
 protected:
  ServiceDumpTest() {
    clock_.SetSystemTime(platform::UnixSecondsToFileTime(kDumpTime));
    Registry::Machine().Clear();
  }
  ~ServiceDumpTest() override { Registry::Machine().Clear(); }

  void SetLocalDumps(std::u16string_view name, RegistryValue value) {
    Registry::Machine().SetValue(RegistryRoot::LocalMachine, kLocalDumpsKey, name, std::move(value));
  }
  std::u16string In(std::u16string_view folder, std::u16string_view name) {
    return std::u16string(folder) + u"\\" + std::u16string(name);
  }
  // A dump file of the given age in the folder.
  void PlaceDump(std::u16string_view folder, std::u16string_view name, std::int64_t unixSeconds) {
    machine_.WriteFile(In(folder, name), "old");
    machine_.SetWriteTime(In(folder, name), unixSeconds);
  }

  platform::TestMachine machine_;
  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
};

TEST_F(ServiceDumpTest, FileNameSanitizesTheReason) {
  const struct {
    std::string reason;
    std::u16string_view name;
  } cases[] = {
      {"stuck-workers", kDumpName},
      {"a b/c.d", u"quillsvc-a-b-c-d-20260301T140509Z.dmp"},
      {"", u"quillsvc-service-20260301T140509Z.dmp"},
      {"x_Y-9", u"quillsvc-x_Y-9-20260301T140509Z.dmp"},
      {"\xC3\xBC", u"quillsvc----20260301T140509Z.dmp"},  // each byte of a two-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeServiceDumpFileName(c.reason), c.name) << c.reason;
  }
}

TEST_F(ServiceDumpTest, DumpGoesToTheDefaultFolderWithHeaderAndThreads) {
  const std::u16string path = WriteServiceDump("stuck-workers");
  ASSERT_EQ(path, In(kDefaultFolder, kDumpName));

  const std::string dump = machine_.ReadFile(path);
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(ReadU32(dump, 0), platform::kMiniDumpSignature);
  EXPECT_EQ(ReadU32(dump, 8), 0x1006u);
  const std::uint32_t threads = ReadU32(dump, 24);
  EXPECT_GE(threads, 2u) << "the dump thread and this one";
  EXPECT_EQ(dump.size(), 28u + 4u * threads);
}

TEST_F(ServiceDumpTest, DumpFolderIsExpandedAndCreated) {
  SetLocalDumps(u"DumpFolder", RegistryValue::ExpandString(u"%ProgramData%\\Crash\\Quill"));
  EXPECT_EQ(GetServiceDumpFolder(), u"C:\\ProgramData\\Crash\\Quill");
  EXPECT_EQ(WriteServiceDump("stuck-workers"), In(u"C:\\ProgramData\\Crash\\Quill", kDumpName));
  EXPECT_TRUE(machine_.Exists(In(u"C:\\ProgramData\\Crash\\Quill", kDumpName)));
}

TEST_F(ServiceDumpTest, UnusableDumpFolderFallsBackToTheDefault) {
  const RegistryValue unusable[] = {
      RegistryValue::Dword(1),
      RegistryValue::String(u""),
      RegistryValue::String(u"C:\\" + std::u16string(257, u'x')),  // 260 characters
  };
  for (const RegistryValue& value : unusable) {
    SetLocalDumps(u"DumpFolder", value);
    EXPECT_EQ(GetServiceDumpFolder(), kDefaultFolder);
  }
  // 259 characters are used as they are.
  const std::u16string longest = u"C:\\" + std::u16string(256, u'x');
  SetLocalDumps(u"DumpFolder", RegistryValue::String(longest));
  EXPECT_EQ(GetServiceDumpFolder(), longest);
}

TEST_F(ServiceDumpTest, KeepsTheTwoNewestServiceDumpsByDefault) {
  machine_.MakeFolder(kDefaultFolder, 0, 0700);
  PlaceDump(kDefaultFolder, u"quillsvc-a-20260101T000000Z.dmp", kDumpTime - 300);
  PlaceDump(kDefaultFolder, u"quillsvc-b-20260101T000000Z.dmp", kDumpTime - 200);
  PlaceDump(kDefaultFolder, u"quillsvc-c-20260101T000000Z.dmp", kDumpTime - 100);

  ASSERT_FALSE(WriteServiceDump("stuck-workers").empty());
  EXPECT_THAT(machine_.List(kDefaultFolder),
              ElementsAre("quillsvc-c-20260101T000000Z.dmp", platform::Utf16ToUtf8(kDumpName)));
}

// Regression: pruning counted every ".dmp" file, deleting other programs'
// dumps in a shared folder.
TEST_F(ServiceDumpTest, PruningCountsOnlyServiceDumps) {
  constexpr std::u16string_view kShared = u"C:\\CrashDumps";
  SetLocalDumps(u"DumpFolder", RegistryValue::String(kShared));
  SetLocalDumps(u"DumpCount", RegistryValue::Dword(1));
  machine_.MakeFolder(kShared, 0, 0755);
  PlaceDump(kShared, u"other-app.dmp", kDumpTime - 5000);
  PlaceDump(kShared, u"quillsvc-old-20260101T000000Z.dmp", kDumpTime - 100);
  PlaceDump(kShared, u"quillsvc-notes.txt", kDumpTime - 6000);
  PlaceDump(kShared, u"quillsvc-upper.DMP", kDumpTime - 6000);
  machine_.MakeFolder(In(kShared, u"quillsvc-folder.dmp"), 0, 0755);

  ASSERT_FALSE(WriteServiceDump("stuck-workers").empty());
  EXPECT_THAT(machine_.List(kShared),
              ElementsAre("other-app.dmp", "quillsvc-folder.dmp", "quillsvc-notes.txt",
                          platform::Utf16ToUtf8(kDumpName), "quillsvc-upper.DMP"));
}

TEST_F(ServiceDumpTest, DumpCountZeroKeepsTwo) {
  SetLocalDumps(u"DumpCount", RegistryValue::Dword(0));
  machine_.MakeFolder(kDefaultFolder, 0, 0700);
  PlaceDump(kDefaultFolder, u"quillsvc-a-1.dmp", kDumpTime - 300);
  PlaceDump(kDefaultFolder, u"quillsvc-b-1.dmp", kDumpTime - 200);
  ASSERT_FALSE(WriteServiceDump("stuck-workers").empty());
  EXPECT_THAT(machine_.List(kDefaultFolder),
              ElementsAre("quillsvc-b-1.dmp", platform::Utf16ToUtf8(kDumpName)));
}

TEST_F(ServiceDumpTest, SecondDumpInTheSameSecondReplacesTheFirst) {
  machine_.MakeFolder(kDefaultFolder, 0, 0700);
  machine_.WriteFile(In(kDefaultFolder, kDumpName), std::string(1000, 'o'));
  ASSERT_EQ(WriteServiceDump("stuck-workers"), In(kDefaultFolder, kDumpName));
  EXPECT_LT(machine_.ReadFile(In(kDefaultFolder, kDumpName)).size(), 1000u);
}

TEST_F(ServiceDumpTest, TimeoutGivesAnEmptyPathAndTheThreadFinishesLater) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  ServiceDumpWriter slow;
  slow.timeout = std::chrono::milliseconds(20);
  slow.write = [released, finished](platform::WritableFile& file) {
    released.wait();
    const bool ok = platform::WriteCurrentProcessMiniDump(file, kServiceDumpType);
    finished->set_value();
    return ok;
  };
  EXPECT_THAT(WriteServiceDump("stuck-workers", slow), IsEmpty());
  release.set_value();
  done.wait();
}

TEST_F(ServiceDumpTest, FailedDumpIsDeleted) {
  ServiceDumpWriter failing;
  failing.write = [](platform::WritableFile&) { return false; };
  EXPECT_THAT(WriteServiceDump("stuck-workers", failing), IsEmpty());
  EXPECT_THAT(machine_.List(kDefaultFolder), IsEmpty());
}

TEST_F(ServiceDumpTest, UnlistableFolderStillGivesThePath) {
  machine_.MakeFolder(kDefaultFolder, 0, 0700);
  PlaceDump(kDefaultFolder, u"quillsvc-a-1.dmp", kDumpTime - 300);
  PlaceDump(kDefaultFolder, u"quillsvc-b-1.dmp", kDumpTime - 200);
  platform::ScopedFault unlistable(platform::fault::kDirList, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(WriteServiceDump("stuck-workers"), In(kDefaultFolder, kDumpName));
  EXPECT_EQ(machine_.List(kDefaultFolder).size(), 3u) << "nothing pruned";
}

TEST_F(ServiceDumpTest, UncreatableFileGivesAnEmptyPath) {
  platform::ScopedFault unwritable(platform::fault::kFileOpen, platform::ERROR_ACCESS_DENIED);
  EXPECT_THAT(WriteServiceDump("stuck-workers"), IsEmpty());
}

TEST_F(ServiceDumpTest, NoFolderNoDump) {
  Registry::Machine().SetValue(RegistryRoot::LocalMachine,
                               u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                               u"ProgramData", RegistryValue::Dword(3));
  EXPECT_THAT(GetServiceDumpFolder(), IsEmpty());
  EXPECT_THAT(WriteServiceDump("stuck-workers"), IsEmpty());
}

}  // namespace
}  // namespace quill
