#include "discovery/discover_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discovery/file_vetting.h"
#include "discovery/machine_strings.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/test_machine.h"
#include "platform/windows_path.h"

namespace quill::report::discovery {
namespace {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

constexpr std::u16string_view kLocal = u"C:\\Users\\alice\\AppData\\Local";
constexpr std::u16string_view kRoaming = u"C:\\Users\\alice\\AppData\\Roaming";
constexpr std::u16string_view kUiDumps = u"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillui.exe";
constexpr std::u16string_view kCrashControl = u"SYSTEM\\CurrentControlSet\\Control\\CrashControl";
constexpr std::u16string_view kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kBase = 1'700'000'000;

// A machine with alice's folders (not yet made), SystemRoot C:\Windows and
// an empty registry. Times are Unix seconds.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    saved_system_root_ = platform::GetEnvironmentVariable(u"SystemRoot");
    platform::SetEnvironmentVariable(u"SystemRoot", u"C:\\Windows");
    Registry::Machine().Clear();
  }
  ~DiscoveryTest() override {
    Registry::Machine().Clear();
    platform::SetEnvironmentVariable(u"SystemRoot", saved_system_root_);
  }

  void File(std::u16string_view path, std::int64_t time = kBase, std::string_view content = "x") {
    if (!machine_.Exists(platform::WindowsParentPath(path))) machine_.MakeFolder(platform::WindowsParentPath(path));
    machine_.WriteFile(path, content);
    machine_.SetWriteTime(path, time);
  }
  static std::u16string Local(std::u16string_view rest) { return std::u16string(kLocal) + u"\\" + std::u16string(rest); }
  static std::u16string Roaming(std::u16string_view rest) {
    return std::u16string(kRoaming) + u"\\" + std::u16string(rest);
  }
  static void SetMachineString(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
    Registry::Machine().SetValue(RegistryRoot::LocalMachine, key, name, RegistryValue::String(value));
  }
  static DiscoveryResult Discover() {
    ReporterOptions options{std::u16string(kLocal), std::u16string(kRoaming), {}};
    return discover_sources(options);
  }
  static std::vector<std::string> ArchivePaths(const DiscoveryResult& result) {
    std::vector<std::string> paths;
    for (const DiscoveredFile& file : result.files) paths.push_back(file.archive_path);
    return paths;
  }

  platform::TestMachine machine_;

 private:
  std::optional<std::u16string> saved_system_root_;
};

TEST_F(DiscoveryTest, EmptyMachineFindsNothing) {
  const DiscoveryResult result = Discover();
  EXPECT_TRUE(result.files.empty());
  EXPECT_TRUE(result.omissions.empty());
  EXPECT_FALSE(result.full_memory_dump.has_value());
}

TEST_F(DiscoveryTest, SourcesComeInTheirOrderWithArchivePathsCategoriesAndPriorities) {
  File(u"C:\\Windows\\Minidump\\121726-01.dmp", kBase);
  File(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps\\quillsvc-service-1.dmp", kBase + 2 * kDay);
  File(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps\\quillsvc-service-2.dmp", kBase + 3 * kDay);
  File(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps\\quillsvc-service-0.dmp", kBase + kDay);
  File(Local(u"CrashDumps\\quillui.exe.12.dmp"), kBase + kDay);
  File(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs\\quillsvc.log");
  File(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml");
  File(Local(u"mere.tallow.quillmarrow\\logs\\quillui.log"));
  File(Roaming(u"mere.tallow.quillmarrow\\ui-settings.json"));
  File(Local(u"com.tallowmere.quillmarrow\\logs\\quillui.log"), kBase + kDay);
  File(Local(u"com.tallowmere.quillmarrow\\logs\\quillui.1.log"), kBase);
  File(Local(u"com.tallowmere.quillmarrow\\logs\\readme.txt"));
  File(Roaming(u"com.tallowmere.quillmarrow\\ui-settings.json"), kBase - kDay);
  File(Local(u"Tallowmere\\Quillmarrow\\logs\\quillbrowserhost.log"));

  const DiscoveryResult result = Discover();
  struct Expected {
    const char* archive_path;
    DiagnosticCategory category;
    FilePriority priority;
  };
  const Expected expected[] = {
      {"logs/browser-host/quillbrowserhost.log", DiagnosticCategory::logs_and_settings, FilePriority::newest_log},
      {"settings/ui-settings.json", DiagnosticCategory::logs_and_settings, FilePriority::settings_file},
      {"logs/ui/quillui.log", DiagnosticCategory::logs_and_settings, FilePriority::newest_log},
      {"logs/ui/quillui.1.log", DiagnosticCategory::logs_and_settings, FilePriority::older_log},
      {"settings/legacy-ui-settings.json", DiagnosticCategory::logs_and_settings, FilePriority::settings_file},
      {"logs/ui-legacy/quillui.log", DiagnosticCategory::logs_and_settings, FilePriority::newest_log},
      {"settings/quillsvc-config.yaml", DiagnosticCategory::logs_and_settings, FilePriority::settings_file},
      {"logs/service/quillsvc.log", DiagnosticCategory::logs_and_settings, FilePriority::newest_log},
      {"dumps/ui/quillui.exe.12.dmp", DiagnosticCategory::latest_ui_dump, FilePriority::newest_dump},
      {"dumps/service/quillsvc-service-2.dmp", DiagnosticCategory::latest_ui_dump, FilePriority::newest_dump},
      {"dumps/service/quillsvc-service-1.dmp", DiagnosticCategory::older_dumps, FilePriority::older_dump},
      {"dumps/service/quillsvc-service-0.dmp", DiagnosticCategory::older_dumps, FilePriority::older_dump},
      {"dumps/bsod/121726-01.dmp", DiagnosticCategory::latest_bsod_dump, FilePriority::newest_dump},
  };
  ASSERT_EQ(result.files.size(), std::size(expected)) << ::testing::PrintToString(ArchivePaths(result));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(result.files[i].archive_path, expected[i].archive_path) << i;
    EXPECT_EQ(result.files[i].category, expected[i].category) << expected[i].archive_path;
    EXPECT_EQ(result.files[i].priority, expected[i].priority) << expected[i].archive_path;
  }
  EXPECT_EQ(result.files[1].path, Roaming(u"com.tallowmere.quillmarrow\\ui-settings.json"));
  EXPECT_EQ(result.files[1].modified, platform::UnixSecondsToFileTime(kBase - kDay));
  EXPECT_TRUE(result.omissions.empty());
}

TEST_F(DiscoveryTest, DumpNameTestsIgnoreCaseAndNeverTakeMemoryDmp) {
  File(Local(u"CrashDumps\\quillui.exe.12.dmp"), kBase + 2);
  File(Local(u"CrashDumps\\QUILLUI.EXE.7.DMP"), kBase + 1);
  File(Local(u"CrashDumps\\other.dmp"), kBase + 3);
  File(Local(u"CrashDumps\\Memory.Dmp"), kBase + 4);
  File(u"C:\\Windows\\Minidump\\anything.DMP", kBase + 1);
  File(u"C:\\Windows\\Minidump\\memory.dmp", kBase + 2);
  File(u"C:\\Windows\\Minidump\\notes.txt", kBase + 3);
  EXPECT_EQ(ArchivePaths(Discover()), (std::vector<std::string>{"dumps/ui/quillui.exe.12.dmp",
                                                                "dumps/ui/QUILLUI.EXE.7.DMP",
                                                                "dumps/bsod/anything.DMP"}));
}

TEST_F(DiscoveryTest, NewestDumpThatIsAFolderIsAnOmissionAndTheNextStaysOlder) {
  machine_.MakeFolder(u"C:\\Windows\\Minidump\\newest.dmp");
  machine_.SetWriteTime(u"C:\\Windows\\Minidump\\newest.dmp", kBase + kDay);
  File(u"C:\\Windows\\Minidump\\older.dmp", kBase);
  machine_.MakeFolder(Local(u"CrashDumps\\quillui.dir.dmp"));
  machine_.SetWriteTime(Local(u"CrashDumps\\quillui.dir.dmp"), kBase + kDay);
  File(Local(u"CrashDumps\\quillui.1.dmp"), kBase);

  const DiscoveryResult result = Discover();
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].archive_path, "dumps/ui/quillui.1.dmp");
  EXPECT_EQ(result.files[0].category, DiagnosticCategory::older_dumps);
  EXPECT_EQ(result.files[1].archive_path, "dumps/bsod/older.dmp");
  EXPECT_EQ(result.files[1].category, DiagnosticCategory::older_dumps);
  const std::vector<Omission> expected = {
      {"C:\\Users\\alice\\AppData\\Local\\CrashDumps\\quillui.dir.dmp",
       "Skipped because the path is not a regular file.", 2},
      {"C:\\Windows\\Minidump\\newest.dmp", "Skipped because the path is not a regular file.", 4},
  };
  EXPECT_EQ(result.omissions, expected);
}

TEST_F(DiscoveryTest, EqualTimesKeepListingOrderAndUnreadableTimesCountAs1970) {
  File(Local(u"logs\\b.log"), kBase);
  File(Local(u"logs\\a.log"), kBase);
  File(Local(u"logs\\c.log"), kBase + 1);
  File(Local(u"logs\\old.log"), -10 * 365 * kDay);  // 1960: older than an unreadable file
  std::vector<Candidate> candidates = {
      {u"b", Local(u"logs\\b.log")},         {u"missing", Local(u"logs\\missing.log")},
      {u"old", Local(u"logs\\old.log")},     {u"a", Local(u"logs\\a.log")},
      {u"c", Local(u"logs\\c.log")},
  };
  newest_first(candidates);
  std::vector<std::u16string> order;
  for (const Candidate& candidate : candidates) order.push_back(candidate.name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"c", u"b", u"a", u"missing", u"old"}));
}

TEST_F(DiscoveryTest, LinksOnTheWayAreOmissionsAndTheirTargetsAreNeverListed) {
  // alice points her roaming settings folder and a log folder at root's files.
  File(u"C:\\Secrets\\ui-settings.json");
  File(u"C:\\Secrets\\quillui.log");
  File(u"C:\\Secrets\\shadow");
  machine_.MakeFolder(kRoaming);
  machine_.MakeLink(Roaming(u"com.tallowmere.quillmarrow"), u"C:\\Secrets");
  machine_.MakeFolder(Local(u"com.tallowmere.quillmarrow"));
  machine_.MakeLink(Local(u"com.tallowmere.quillmarrow\\logs"), u"C:\\Secrets");
  File(Local(u"mere.tallow.quillmarrow\\logs\\quillui.log"));
  machine_.MakeLink(Local(u"mere.tallow.quillmarrow\\logs\\quillui-shadow.log"), u"C:\\Secrets\\shadow");

  const DiscoveryResult result = Discover();
  EXPECT_EQ(ArchivePaths(result), (std::vector<std::string>{"logs/ui-legacy/quillui.log"}));
  const std::vector<Omission> expected = {
      {"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow\\ui-settings.json",
       "Skipped because the path is a reparse point.", 1},
      {"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\logs",
       "Skipped because the folder is a reparse point.", 1},
      {"C:\\Users\\alice\\AppData\\Local\\mere.tallow.quillmarrow\\logs\\quillui-shadow.log",
       "Skipped because the path is a reparse point.", 1},
  };
  EXPECT_EQ(result.omissions, expected);
}

TEST_F(DiscoveryTest, RegistryFoldersExpandToTheInvokingUser) {
  SetMachineString(kUiDumps, u"DumpFolder", u"%LOCALAPPDATA%\\CrashDumps2");
  SetMachineString(kCrashControl, u"MinidumpDir", u"%windir%\\Mini");
  SetMachineString(kCrashControl, u"DumpFile", u"%SystemRoot%\\FULL.DMP");
  File(Local(u"CrashDumps2\\quillui.exe.1.dmp"));
  File(u"C:\\Windows\\Mini\\1.dmp");
  File(u"C:\\Windows\\FULL.DMP", kBase, "0123456789");
  File(u"C:\\Windows\\MEMORY.DMP");

  const DiscoveryResult result = Discover();
  EXPECT_EQ(ArchivePaths(result), (std::vector<std::string>{"dumps/ui/quillui.exe.1.dmp", "dumps/bsod/1.dmp"}));
  ASSERT_TRUE(result.full_memory_dump.has_value());
  EXPECT_EQ(*result.full_memory_dump, (FullMemoryDump{u"C:\\Windows\\FULL.DMP", 10}));
}

TEST_F(DiscoveryTest, BlankOrUnsetRegistryFoldersFallBackOrStayRelative) {
  SetMachineString(kUiDumps, u"DumpFolder", u" \t ");
  SetMachineString(kCrashControl, u"MinidumpDir", u"%QUILL_TEST_UNSET_VARIABLE%\\Minidump");
  File(Local(u"CrashDumps\\quillui.exe.1.dmp"));
  File(u"C:\\Windows\\Minidump\\1.dmp");
  File(u"C:\\Windows\\MEMORY.DMP", kBase, "full");

  const DiscoveryResult result = Discover();
  EXPECT_EQ(ArchivePaths(result), (std::vector<std::string>{"dumps/ui/quillui.exe.1.dmp"}));
  EXPECT_TRUE(result.omissions.empty());
  ASSERT_TRUE(result.full_memory_dump.has_value());
  EXPECT_EQ(result.full_memory_dump->size, 4u);
}

TEST(ExpandPathVariables, ReplacesTheInvokingFoldersAndCopiesTheRest) {
  platform::SetEnvironmentVariable(u"QUILL_TEST_SET", u"value");
  platform::SetEnvironmentVariable(u"QUILL_TEST_UNSET", std::nullopt);
  const InvokingFolders folders{u"C:\\Users\\alice\\AppData\\Local", u"C:\\Users\\alice\\AppData\\Roaming"};
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"50%", u"50%"},
      {u"%LocalAppData%\\CrashDumps", u"C:\\Users\\alice\\AppData\\Local\\CrashDumps"},
      {u"%APPDATA%", u"C:\\Users\\alice\\AppData\\Roaming"},
      {u"%USERPROFILE%\\x", u"C:\\Users\\alice\\x"},
      {u"%QUILL_TEST_SET%\\%QUILL_TEST_UNSET%\\%%", u"value\\%QUILL_TEST_UNSET%\\%%"},
      {u"a%b", u"a%b"},
      {u"%QUILL_TEST_SET%%", u"value%"},
  };
  for (const auto& [text, expanded] : cases) {
    EXPECT_EQ(expand_path_variables(text, folders), expanded);
  }
  EXPECT_EQ(expand_path_variables(u"[%USERPROFILE%]", {u"C:\\x", u"C:\\r"}), u"[]");
  platform::SetEnvironmentVariable(u"QUILL_TEST_SET", std::nullopt);
}

TEST(ReadMachineString, AcceptsTheStringTypesOnly) {
  Registry& registry = Registry::Machine();
  registry.Clear();
  constexpr std::u16string_view key = u"SOFTWARE\\Test";
  registry.SetValue(RegistryRoot::LocalMachine, key, u"sz", RegistryValue::String(std::u16string(u"a\0\0", 3)));
  registry.SetValue(RegistryRoot::LocalMachine, key, u"expand", RegistryValue::ExpandString(u"%x%"));
  registry.SetValue(RegistryRoot::LocalMachine, key, u"multi", RegistryValue::MultiString({u"a", u"b"}));
  registry.SetValue(RegistryRoot::LocalMachine, key, u"dword", RegistryValue::Dword(7));
  registry.SetValue(RegistryRoot::LocalMachine, key, u"blank", RegistryValue::String(u" \u3000"));
  EXPECT_EQ(read_machine_string(key, u"sz"), u"a");
  EXPECT_EQ(read_machine_string(key, u"expand"), u"%x%");
  EXPECT_EQ(read_machine_string(key, u"multi"), u"a\nb");
  EXPECT_EQ(read_machine_string(key, u"dword"), std::nullopt);
  EXPECT_EQ(read_machine_string(key, u"blank"), std::nullopt);
  EXPECT_EQ(read_machine_string(key, u"missing"), std::nullopt);
  EXPECT_EQ(read_machine_string(u"SOFTWARE\\Missing", u"sz"), std::nullopt);
  registry.Clear();
}

TEST(WindowsVersionText, JoinsWhatTheVersionKeyHolds) {
  Registry& registry = Registry::Machine();
  registry.Clear();
  EXPECT_EQ(windows_version_text(), "Windows (version unavailable)");
  registry.SetValue(RegistryRoot::LocalMachine, kVersionKey, u"CurrentBuildNumber", RegistryValue::String(u"22631"));
  EXPECT_EQ(windows_version_text(), "Windows build 22631.0");
  registry.SetValue(RegistryRoot::LocalMachine, kVersionKey, u"ProductName", RegistryValue::String(u"Windows 11 Pro"));
  registry.SetValue(RegistryRoot::LocalMachine, kVersionKey, u"DisplayVersion", RegistryValue::String(u"23H2"));
  registry.SetValue(RegistryRoot::LocalMachine, kVersionKey, u"UBR", RegistryValue::Dword(4169));
  EXPECT_EQ(windows_version_text(), "Windows 11 Pro 23H2 build 22631.4169");
  registry.DeleteValue(RegistryRoot::LocalMachine, kVersionKey, u"CurrentBuildNumber");
  EXPECT_EQ(windows_version_text(), "Windows 11 Pro 23H2");
  registry.SetValue(RegistryRoot::LocalMachine, kVersionKey, u"ProductName", RegistryValue::Dword(1));
  EXPECT_EQ(windows_version_text(), "Windows 23H2");
  registry.Clear();
}

}  // namespace
}  // namespace quill::report::discovery
