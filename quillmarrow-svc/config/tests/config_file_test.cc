// Load and Save on a throw-away machine: creation, the rewrite triggers, bad
// input, and the atomic, durable replacement under injected failures.
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/tests/config_test_support.h"
#include "common/service_log.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::FaultSpec;
using platform::HresultError;
using platform::ScopedFault;
using testing::WithLine;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Makes every call of an operation on `path` (and beneath it) fail.
FaultSpec Fault(std::string_view operation, platform::Win32Error error, std::u16string path = {}) {
  return FaultSpec{std::string(operation), error, std::move(path), 0};
}

// Counts the calls of an operation without failing any.
FaultSpec Counter(std::string_view operation) {
  return FaultSpec{std::string(operation), platform::ERROR_SUCCESS, {}, UINT32_MAX};
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void TearDown() override { ServiceLog::Shutdown(); }  // the next machine gets its own log

  std::u16string Path() const { return ConfigFilePath(folder_); }
  std::u16string TempPath() const { return ConfigTempFilePath(folder_); }
  void WriteConfig(std::string_view bytes) {
    machine_.MakeFolder(folder_);
    machine_.WriteFile(Path(), bytes);
  }
  std::string OnDisk() const { return machine_.ReadFile(Path()); }
  std::string LogText() const { return machine_.ReadFile(folder_ + u"\\logs\\quillsvc.log"); }
  ServiceConfig Load() { return LoadConfigFile(folder_); }

  // Loads `bytes` as the file; true when the load replaced the file.
  bool LoadRewrites(std::string_view bytes, ServiceConfig* loaded = nullptr) {
    WriteConfig(bytes);
    ScopedFault renames(Counter(platform::fault::kFileRename));
    ServiceConfig config = Load();
    if (loaded) *loaded = std::move(config);
    return renames.MatchingCalls() > 0;
  }

  static std::string Current(const ServiceConfig& config = ServiceConfig()) {
    return std::string(kBom) + ServiceConfig::Serialize(config);
  }

  platform::TestMachine machine_;
  const std::u16string folder_ = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
};

TEST_F(ConfigFileTest, MissingFileIsCreatedWithTheDefaultsAndTheMark) {
  EXPECT_EQ(Load(), ServiceConfig());
  EXPECT_EQ(OnDisk(), std::string(kBom) + testing::ReadTestData("default_config.yaml"));
  EXPECT_FALSE(machine_.Exists(TempPath()));
}

TEST_F(ConfigFileTest, LoadThroughTheServiceDataFolder) {
  ServiceConfig config;
  config.emergencyTrafficStopEnabled = true;
  ServiceConfig::Save(config);
  EXPECT_EQ(OnDisk(), Current(config));
  EXPECT_EQ(ServiceConfig::Load(), config);
}

TEST_F(ConfigFileTest, CurrentFileIsNotRewritten) {
  ServiceConfig config;
  config.cnnChartIntervalMinutes = 20;
  ServiceConfig loaded;
  EXPECT_FALSE(LoadRewrites(Current(config), &loaded));
  EXPECT_EQ(loaded, config);
}

TEST_F(ConfigFileTest, FileWithoutTheMarkIsRewrittenOnce) {
  EXPECT_TRUE(LoadRewrites(ServiceConfig::Serialize(ServiceConfig())));
  EXPECT_EQ(OnDisk(), Current());
  ScopedFault renames(Counter(platform::fault::kFileRename));
  Load();
  EXPECT_EQ(renames.MatchingCalls(), 0u);
}

TEST_F(ConfigFileTest, EmptyFilesGiveTheDefaultsAndAreRewritten) {
  for (std::string_view bytes : {std::string_view(), kBom}) {
    ServiceConfig loaded;
    EXPECT_TRUE(LoadRewrites(bytes, &loaded));
    EXPECT_EQ(loaded, ServiceConfig());
    EXPECT_EQ(OnDisk(), Current());
  }
}

TEST_F(ConfigFileTest, RewriteTriggers) {
  using namespace std::string_literals;
  const std::string current = Current();
  const std::string rule =
      "  -\n    fwActionIn: allow\n    containerKind: app\n    appPath: C:\\a.exe\n";
  struct Case {
    const char* what;
    std::string text;
    bool rewrite;
  };
  const Case cases[] = {
      {"NUL byte", current + "#\0\n"s, true},
      {"decision", current + "  -\n    decision: allow\n    appPath: C:\\a.exe\n", true},
      {"serviceName", current + rule + "    serviceName: x\n", true},
      {"numeric kind",
       current + "  -\n    fwActionIn: allow\n    containerKind: 0\n    appPath: C:\\a.exe\n",
       true},
      {"current rule", current + rule + "    service: x\n", false},
      {"statsEnabled", current + "statsEnabled: true\n", true},
      {"statsUpdateInterval", current + "statsUpdateInterval: 5\n", true},
      {"cnnRetentionDelay", current + "cnnRetentionDelay: 60\n", true},
      {"localNetworkQuotaBytes", current + "localNetworkQuotaBytes: 21474836480\n", true},
      {"internetQuotaResetDayOfMonth", current + "internetQuotaResetDayOfMonth: 1\n", true},
      {"missing icmp key", WithLine(current, "tryHardDiscoveryIcmpEnabled", ""), true},
      {"missing topQuotas", WithLine(current, "topQuotas", ""), true},
      {"missing duration key", WithLine(current, "firewallDefaultAllowDuration", ""), false},
      {"missing rules header", WithLine(current, "firewallRules", ""), false},
      {"missing appFirewallEnabled", WithLine(current, "appFirewallEnabled", ""), false},
      {"non-boolean", WithLine(current, "appFirewallEnabled", "appFirewallEnabled: yes"), true},
      {"empty boolean", WithLine(current, "dnsClientEtwEnabled", "dnsClientEtwEnabled:"), true},
      {"non-boolean entry", WithLine(current, "    enabled", "    enabled: 1"), true},
      {"range", WithLine(current, "statsUpdateIntervalMinutes", "statsUpdateIntervalMinutes: 7"),
       true},
      {"zone weekday only",
       WithLine(current, "    weeklyResetWeekday", "    weeklyResetWeekday: 9"), false},
      {"zero quota only", WithLine(current, "    hourlyQuotaBytes", "    hourlyQuotaBytes: 0"),
       false},
      {"thresholds",
       WithLine(current, "securityTcpScanDistinctPorts", "securityTcpScanDistinctPorts: 6"), true},
      {"services", WithLine(current, "  - name", "  - name: \"File transfer\""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadRewrites(c.text), c.rewrite) << c.what;
  }
}

TEST_F(ConfigFileTest, RewriteWritesTheRepairedValues) {
  ServiceConfig loaded;
  EXPECT_TRUE(
      LoadRewrites(WithLine(Current(), "appFirewallEnabled", "appFirewallEnabled: yes"), &loaded));
  EXPECT_TRUE(loaded.appFirewallEnabled);
  EXPECT_TRUE(LoadRewrites(
      WithLine(Current(), "statsUpdateIntervalMinutes", "statsUpdateIntervalMinutes: 7"), &loaded));
  EXPECT_EQ(loaded.statsUpdateIntervalMinutes, 5);
  EXPECT_EQ(OnDisk(), Current());
  EXPECT_NE(
      LogText().find("[warning] Service config file repaired (statsUpdateIntervalMinutes 7 -> 5)"),
      std::string::npos)
      << LogText();
}

TEST_F(ConfigFileTest, ZoneCorrectionsAloneLeaveTheFileAsItIs) {
  const std::string text =
      WithLine(Current(), "    weeklyResetWeekday", "    weeklyResetWeekday: 9");
  ServiceConfig loaded;
  EXPECT_FALSE(LoadRewrites(text, &loaded));
  EXPECT_EQ(loaded.topQuotas.localNetwork.weeklyResetWeekday, 1);
  EXPECT_EQ(OnDisk(), text);
}

TEST_F(ConfigFileTest, DecisionRuleIsRewrittenInTheCurrentForm) {
  ServiceConfig loaded;
  EXPECT_TRUE(
      LoadRewrites(Current() + "  -\n    decision: deny\n    appPath: C:\\a.exe\n", &loaded));
  EXPECT_TRUE(OnDisk().ends_with(
      "firewallRules:\n  -\n    fwActionIn: deny\n    fwActionOut: deny\n    containerKind: app\n"
      "    appPath: C:\\a.exe\n"));
}

TEST_F(ConfigFileTest, DevicePathOfARuleIsRewrittenWithTheDriveLetter) {
  ServiceConfig loaded;
  EXPECT_TRUE(LoadRewrites(Current() + "  -\n    fwActionOut: ask\n    containerKind: app\n"
                                       "    appPath: \\Device\\HarddiskVolume3\\Tools\\b.exe\n",
                           &loaded));
  ASSERT_EQ(loaded.firewallRules.size(), 1u);
  EXPECT_EQ(loaded.firewallRules[0].appPath, u"C:\\Tools\\b.exe");
  EXPECT_NE(OnDisk().find("    appPath: C:\\Tools\\b.exe\n"), std::string::npos);
}

TEST_F(ConfigFileTest, EmptyServiceListIsNormalizedWithAWarning) {
  const std::string head = Current().substr(0, Current().find("  - name: \"FTP\""));
  const std::string tail = Current().substr(Current().find("topChartsEnabled:"));
  ServiceConfig loaded;
  EXPECT_TRUE(LoadRewrites(head + tail, &loaded));
  EXPECT_EQ(loaded.securitySensitiveServices, PredefinedSensitiveServices());
  EXPECT_NE(LogText().find("[warning] Normalized invalid sensitive service configuration: 0 "
                           "entries loaded, 17 retained including required defaults."),
            std::string::npos)
      << LogText();
}

TEST_F(ConfigFileTest, CustomServiceBeforeTheBuiltinsMovesAfterThem) {
  const std::string custom =
      "  - name: \"DNS\"\n    protocol: udp\n    port: 53\n    enabled: true\n    level: normal\n"
      "    predefined: false\n";
  std::string text = Current();
  text.insert(text.find("  - name: \"FTP\""), custom);
  ServiceConfig loaded;
  EXPECT_TRUE(LoadRewrites(text, &loaded));
  ASSERT_EQ(loaded.securitySensitiveServices.size(), 18u);
  EXPECT_EQ(loaded.securitySensitiveServices.back().name, "DNS");
  EXPECT_NE(LogText().find("18 entries loaded, 18 retained"), std::string::npos);
}

TEST_F(ConfigFileTest, InvalidThresholdsReturnToTheirDefaultsButSwitchesStay) {
  std::string text =
      WithLine(Current(), "securityTcpProbeWindowSeconds", "securityTcpProbeWindowSeconds: 5");
  text =
      WithLine(text, "securityPortScanDetectionEnabled", "securityPortScanDetectionEnabled: false");
  text = WithLine(text, "securityUdpScanDistinctPorts", "securityUdpScanDistinctPorts: 40");
  ServiceConfig loaded;
  EXPECT_TRUE(LoadRewrites(text, &loaded));
  SecurityDetectionSettings expected;
  expected.portScanDetectionEnabled = false;
  EXPECT_EQ(loaded.securityDetection, expected);
}

// Bad input never crashes: it reads as the defaults, with a log line, and the
// file is rewritten.
class BadInputTest : public ConfigFileTest {
 protected:
  void ExpectDefaultsAndRewrite(const std::string& bytes) {
    ServiceConfig loaded;
    EXPECT_TRUE(LoadRewrites(bytes, &loaded));
    EXPECT_EQ(loaded, ServiceConfig());
    EXPECT_EQ(OnDisk(), Current());
  }
};

TEST_F(BadInputTest, TenMegabytesOfGarbage) {
  std::mt19937 random(5);
  std::string garbage(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); i += 4) {
    const std::uint32_t bits = random();
    std::memcpy(&garbage[i], &bits, 4);
  }
  ExpectDefaultsAndRewrite(garbage);
  EXPECT_NE(LogText().find("[warning] Service config file repaired (no byte-order mark; NUL bytes; "
                           "48 keys missing, emergencyTrafficStopEnabled first"),
            std::string::npos)
      << LogText().substr(0, 2000);
}

TEST_F(BadInputTest, EveryByteValue) {
  std::string binary(kBom);
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i % 256));
  ExpectDefaultsAndRewrite(binary);
  EXPECT_NE(LogText().find("[warning] Service config file repaired (NUL bytes; 48 keys missing"),
            std::string::npos)
      << LogText();
}

TEST_F(BadInputTest, OneMegabyteLine) {
  ExpectDefaultsAndRewrite(WithLine(Current(), "appFirewallEnabled",
                                    "appFirewallEnabled: " + std::string(1024 * 1024, 'x')));
  EXPECT_NE(LogText().find("[warning] Service config file repaired (appFirewallEnabled not a "
                           "boolean)"),
            std::string::npos)
      << LogText();
}

// A load that repairs values keeps the damaged bytes beside the file before
// it rewrites it. The clock is fixed so that the copies' names are known.
class DamagedCopyTest : public ConfigFileTest {
 protected:
  static constexpr std::string_view kCopyPrefix = "quillsvc-config.yaml.damaged-";

  // Damaged bytes that differ by `seed`.
  static std::string Garbage(char seed) { return std::string("\x01\0garbage ", 10) + seed; }

  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string& name : machine_.List(folder_)) {
      if (name.starts_with(kCopyPrefix)) copies.push_back(name);
    }
    return copies;
  }
  std::string ReadCopy(std::string_view name) const {
    return machine_.ReadFile(folder_ + u"\\" + platform::Utf8ToUtf16(name));
  }
  std::u16string CopyPath(std::string_view stamp) const {
    return Path() + u".damaged-" + platform::Utf8ToUtf16(stamp);
  }

  platform::ManualClock clock_;  // 2026-01-01 00:00:00 UTC
  platform::ScopedClockOverride clockOverride_{clock_};
};

TEST_F(DamagedCopyTest, GarbageIsKeptInATimedCopyThatTheLogNames) {
  const std::string garbage = Garbage('a');
  WriteConfig(garbage);
  EXPECT_EQ(Load(), ServiceConfig());
  ASSERT_EQ(Copies(), std::vector<std::string>{"quillsvc-config.yaml.damaged-20260101-000000"});
  EXPECT_EQ(ReadCopy(Copies()[0]), garbage);
  EXPECT_EQ(OnDisk(), Current());
  EXPECT_NE(LogText().find("; damaged file kept as C:\\ProgramData\\Tallowmere\\Quillmarrow\\"
                           "quillsvc-config.yaml.damaged-20260101-000000; rewriting it"),
            std::string::npos)
      << LogText();
}

TEST_F(DamagedCopyTest, AFileInAnOlderFormOnlyIsRewrittenWithoutACopy) {
  EXPECT_TRUE(LoadRewrites(ServiceConfig::Serialize(ServiceConfig())));  // no mark
  EXPECT_TRUE(Copies().empty());
}

TEST_F(DamagedCopyTest, RepairsInOneSecondGetTheirOwnCopiesAndTheNewestThreeStay) {
  // Two repairs at 00:00:00, then one per second.
  for (char seed = 'a'; seed <= 'e'; ++seed) {
    WriteConfig(Garbage(seed));
    Load();
    if (seed != 'a') clock_.Advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(Copies(), (std::vector<std::string>{"quillsvc-config.yaml.damaged-20260101-000001",
                                                "quillsvc-config.yaml.damaged-20260101-000002",
                                                "quillsvc-config.yaml.damaged-20260101-000003"}));
  EXPECT_EQ(ReadCopy(Copies()[0]), Garbage('c'));
  EXPECT_EQ(ReadCopy(Copies()[2]), Garbage('e'));
}

TEST_F(DamagedCopyTest, WithoutACopyTheDamagedFileStaysAndTheRepairedSettingsAreUsed) {
  const std::u16string copy = CopyPath("20260101-000000");
  const std::pair<std::string_view, std::u16string> faults[] = {
      {platform::fault::kFileOpen, copy},   {platform::fault::kFileWrite, copy},
      {platform::fault::kFileFlush, copy},  {platform::fault::kFileClose, copy},
      {platform::fault::kDirFlush, folder_},
  };
  for (const auto& [operation, path] : faults) {
    const std::string garbage = Garbage('a');
    WriteConfig(garbage);
    ScopedFault fault(Fault(operation, platform::ERROR_DISK_FULL, path));
    EXPECT_EQ(Load(), ServiceConfig()) << operation;
    EXPECT_EQ(fault.Failures(), 1u) << operation;
    EXPECT_EQ(OnDisk(), garbage) << operation;
    EXPECT_TRUE(Copies().empty()) << operation;
  }
  EXPECT_NE(LogText().find("; the damaged file could not be copied (error 112), so it is left as it is and "
                           "the repaired settings are used"),
            std::string::npos)
      << LogText();
}

TEST_F(ConfigFileTest, FileThatCannotBeReadFailsTheLoad) {
  WriteConfig(Current());
  {
    ScopedFault fault(Fault(platform::fault::kFileOpen, platform::ERROR_SHARING_VIOLATION, Path()));
    try {
      Load();
      FAIL() << "the load succeeded";
    } catch (const HresultError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007006Eu);
      EXPECT_EQ(error.message(),
                u"Failed to open service config file C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml");
    }
  }
  {
    ScopedFault fault(Fault(platform::fault::kFileStatus, platform::ERROR_ACCESS_DENIED, Path()));
    EXPECT_THROW(Load(), HresultError);
  }
  EXPECT_EQ(OnDisk(), Current());
}

TEST_F(ConfigFileTest, FailingRewriteFailsTheLoad) {
  WriteConfig(ServiceConfig::Serialize(ServiceConfig()));  // no mark: must be rewritten
  ScopedFault fault(Fault(platform::fault::kFileRename, platform::ERROR_ACCESS_DENIED));
  EXPECT_THROW(Load(), HresultError);
  EXPECT_EQ(OnDisk(), ServiceConfig::Serialize(ServiceConfig()));
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    std::string_view operation;
    std::uint32_t code;
    const char16_t* message;
  };
  const Case cases[] = {
      {platform::fault::kFileOpen, 0x8007006E, u"Failed to write service config file"},
      {platform::fault::kFileWrite, 0x8007001D, u"Failed to flush service config file"},
      {platform::fault::kFileFlush, 0x8007001D, u"Failed to flush service config file"},
      {platform::fault::kFileClose, 0x8007001D, u"Failed to flush service config file"},
      {platform::fault::kFileRename, 0x80070070, u"Failed to replace service config file"},
  };
  ServiceConfig old;
  old.emergencyTrafficStopEnabled = true;
  ServiceConfig changed;
  changed.appFirewallEnabled = false;
  for (const Case& c : cases) {
    SaveConfigFile(folder_, old);
    ScopedFault fault(Fault(c.operation, platform::ERROR_DISK_FULL, TempPath()));
    try {
      SaveConfigFile(folder_, changed);
      ADD_FAILURE() << c.operation << ": the save succeeded";
    } catch (const HresultError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.code()), c.code) << c.operation;
      EXPECT_EQ(error.message(), c.message) << c.operation;
    }
    EXPECT_EQ(fault.Failures(), 1u) << c.operation;
    EXPECT_EQ(OnDisk(), Current(old)) << c.operation;
    EXPECT_FALSE(machine_.Exists(TempPath())) << c.operation;
    EXPECT_EQ(LoadConfigFile(folder_), old) << c.operation;
  }
}

// The new file must be on disk before it replaces the old one, and the
// replacement itself must be made durable: flush, then rename, then flush of
// the folder.
TEST_F(ConfigFileTest, SaveMakesTheFileDurableBeforeAndAfterTheRename) {
  SaveConfigFile(folder_, ServiceConfig());
  ServiceConfig changed;
  changed.emergencyTrafficStopEnabled = true;
  {
    ScopedFault renames(Counter(platform::fault::kFileRename));
    ScopedFault folderFlushes(Counter(platform::fault::kDirFlush));
    ScopedFault flush(Fault(platform::fault::kFileFlush, platform::ERROR_WRITE_FAULT));
    EXPECT_THROW(SaveConfigFile(folder_, changed), HresultError);
    EXPECT_EQ(renames.MatchingCalls(), 0u);  // no rename of data that is not on disk
    EXPECT_EQ(folderFlushes.MatchingCalls(), 0u);
  }
  {
    ScopedFault flushes(Counter(platform::fault::kFileFlush));
    ScopedFault folderFlushes(Counter(platform::fault::kDirFlush));
    ScopedFault rename(Fault(platform::fault::kFileRename, platform::ERROR_ACCESS_DENIED));
    EXPECT_THROW(SaveConfigFile(folder_, changed), HresultError);
    EXPECT_EQ(flushes.MatchingCalls(), 1u);
    EXPECT_EQ(folderFlushes.MatchingCalls(), 0u);
  }
  {
    ScopedFault renames(Counter(platform::fault::kFileRename));
    ScopedFault folderFlush(
        Fault(platform::fault::kDirFlush, platform::ERROR_WRITE_FAULT, folder_));
    try {
      SaveConfigFile(folder_, changed);
      ADD_FAILURE() << "a save whose rename may not last reported success";
    } catch (const HresultError& error) {
      EXPECT_EQ(error.message(), u"Failed to replace service config file");
    }
    EXPECT_EQ(renames.MatchingCalls(), 1u);
    EXPECT_EQ(OnDisk(), Current(changed));  // renamed, complete
    EXPECT_FALSE(machine_.Exists(TempPath()));
  }
  ScopedFault folderFlushes(Counter(platform::fault::kDirFlush));
  SaveConfigFile(folder_, changed);
  EXPECT_EQ(folderFlushes.MatchingCalls(), 1u);
}

// Regression: a save killed before its rename left the temporary file for
// good, since only the next save replaced it.
TEST_F(ConfigFileTest, LoadRemovesATemporaryFileLeftByAKilledSave) {
  WriteConfig(Current());  // a current file: the load saves nothing
  machine_.WriteFile(TempPath(), std::string(kBom) + "appFirewallEnabled: fal");
  EXPECT_EQ(Load(), ServiceConfig());
  EXPECT_FALSE(machine_.Exists(TempPath()));
  EXPECT_EQ(OnDisk(), Current());
  EXPECT_NE(LogText().find("[info] Removed the temporary service config file C:\\ProgramData\\Tallowmere\\"
                           "Quillmarrow\\quillsvc-config.yaml.tmp left by an interrupted write"),
            std::string::npos)
      << LogText();
}

TEST_F(ConfigFileTest, SaveReplacesAStaleTemporaryFile) {
  machine_.MakeFolder(folder_);
  machine_.WriteFile(TempPath(), std::string(100000, 'x'));
  SaveConfigFile(folder_, ServiceConfig());
  EXPECT_EQ(OnDisk(), Current());
  EXPECT_FALSE(machine_.Exists(TempPath()));
}

}  // namespace
}  // namespace quill
