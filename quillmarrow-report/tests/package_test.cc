#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "package/manifest.h"
#include "package/report_package.h"
#include "package_fixture.h"

namespace quill::report::package {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::u16string_view kLogs = u"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\logs";

std::u16string In(std::u16string_view folder, std::u16string_view name) {
  return std::u16string(folder) + u"\\" + std::u16string(name);
}

std::string Entry(const std::string& name, std::string_view content) {
  return fmt::format("entry {} method=8 time=1980-1-1 0:0:0 mode=0o100644 zip64=0 sha256={}", name, Sha256(content));
}

TEST_F(PackageTest, ArchiveReadsBackWithManifestFirstAndTheSourcesBytes) {
  const std::string settings = "{\"theme\":\"dark\"}";
  const std::string log(100'000, 'L');
  DiscoveryResult discovery;
  discovery.files = {
      Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", log),
      Found(u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow\\ui-settings.json",
            "settings/ui-settings.json", settings, DiagnosticCategory::logs_and_settings,
            FilePriority::settings_file),
  };
  const ReportPackage& package = Prepared(discovery, Select(true), "Crash on start");
  ASSERT_FALSE(package.zip_path.empty());

  const std::vector<std::string> lines = Oracle(package);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("entry report.json method=8 time=1980-1-1 0:0:0 mode=0o100644 zip64=0"));
  EXPECT_EQ(lines[1], Entry("settings/ui-settings.json", settings));
  EXPECT_EQ(lines[2], Entry("logs/ui/quillui.log", log));
  EXPECT_THAT(lines, Contains("unzip 0"));
  EXPECT_THAT(lines, Contains("keys schemaVersion,reportId,createdUtc,product,productVersion,reporterVersion,"
                              "windowsVersion,architecture,description,files,omissions"));
  EXPECT_THAT(lines, Contains("time modifiedUtc 0 2023-11-14T22:13:20+00:00"));
  EXPECT_THAT(lines, Contains("raw-omissions \"omissions\": []"));
  EXPECT_EQ(package.files.size(), 2u);
  EXPECT_EQ(package.files[0].archivePath, "settings/ui-settings.json");
  EXPECT_EQ(package.files[1].size, log.size());
  EXPECT_EQ(package.report_id.size(), 36u);
  EXPECT_EQ(package.report_id[14], '4');
  EXPECT_EQ(package.zip_path, In(In(kReportTemp, platform::Utf8ToUtf16(package.report_id)),
                                 platform::Utf8ToUtf16("Quillmarrow-report-" + package.report_id + ".zip")));
}

TEST_F(PackageTest, ReportFolderIsPrivateAndTheZipOnlyItsOwners) {
  DiscoveryResult discovery;
  discovery.files = {Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "log")};
  const ReportPackage& package = Prepared(discovery, Select(true), "", std::string("a@example.org"));
  const std::u16string folder = platform::WindowsParentPath(package.zip_path);
  EXPECT_EQ(machine_.OwnerUid(folder), 0u);
  EXPECT_EQ(machine_.Mode(folder), 0700u);
  EXPECT_EQ(machine_.Mode(package.zip_path), 0600u);
  discard_package_files(package);
  EXPECT_FALSE(machine_.Exists(package.zip_path));
  EXPECT_FALSE(machine_.Exists(folder));
}

TEST_F(PackageTest, OnePackageOrderInManifestArchiveAndReview) {
  DiscoveryResult discovery;
  discovery.files = {
      Found(In(kLogs, u"quillui.2.log"), "logs/ui/quillui.2.log", "old", DiagnosticCategory::logs_and_settings,
            FilePriority::older_log, 1'600'000'000),
      Found(In(kLogs, u"quillui.1.log"), "logs/ui/quillui.1.log", "newer", DiagnosticCategory::logs_and_settings,
            FilePriority::older_log, 1'650'000'000),
      Found(u"C:\\d\\quillui.dmp", "dumps/ui/quillui.dmp", "dump", DiagnosticCategory::latest_ui_dump,
            FilePriority::newest_dump),
      Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "newest"),
      Found(u"C:\\d\\older.dmp", "dumps/ui/older.dmp", "older", DiagnosticCategory::older_dumps,
            FilePriority::older_dump),
  };
  discovery.omissions = {{"C:\\bsod", "The folder could not be read.", 12},
                         {"C:\\logs", "The folder could not be read.", 1}};
  const ReportPackage& package = Prepared(discovery, Select(true, true));
  std::vector<std::string> order;
  for (const ManifestFile& file : package.files) order.push_back(file.archivePath);
  EXPECT_EQ(order, (std::vector<std::string>{"logs/ui/quillui.log", "dumps/ui/quillui.dmp", "logs/ui/quillui.1.log",
                                             "logs/ui/quillui.2.log"}));
  const std::vector<std::string> lines = Oracle(package);
  ASSERT_GE(lines.size(), 5u);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_THAT(lines[i + 1], HasSubstr("entry " + order[i] + " "));

  const std::string review = package_summary(package);
  const std::string name = "Quillmarrow-report-" + package.report_id + ".zip";
  EXPECT_EQ(review, fmt::format("Package: {} ({})\r\nIncluded:\r\n  report.json ({})\r\n"
                                "  logs/ui/quillui.log (6 bytes)\r\n  dumps/ui/quillui.dmp (4 bytes)\r\n"
                                "  logs/ui/quillui.1.log (5 bytes)\r\n  logs/ui/quillui.2.log (3 bytes)\r\n\r\n"
                                "Not included:\r\n  C:\\logs - The folder could not be read.",
                                name, format_size(package.package_size), format_size(package.manifest_size)));
}

TEST_F(PackageTest, BudgetTakesAFileThatFillsItExactlyAndSkipsOneThatDoesNot) {
  DiscoveryResult discovery;
  discovery.files = {
      Found(In(kLogs, u"a.log"), "logs/ui/a.log", std::string(RAW_BUDGET_BYTES - 10, '\0')),
      Found(In(kLogs, u"b.log"), "logs/ui/b.log", std::string(11, 'b'), DiagnosticCategory::logs_and_settings,
            FilePriority::older_log, 1'700'000'002),
      Found(In(kLogs, u"c.log"), "logs/ui/c.log", std::string(10, 'c'), DiagnosticCategory::logs_and_settings,
            FilePriority::older_log, 1'700'000'001),
  };
  const ReportPackage& package = Prepared(discovery, Select(true));
  ASSERT_EQ(package.files.size(), 2u);
  EXPECT_EQ(package.files[1].archivePath, "logs/ui/c.log");
  EXPECT_EQ(package.omissions, (std::vector<Omission>{{"logs/ui/b.log", "Skipped to keep the report below 50 MiB.", 1}}));
}

TEST_F(PackageTest, FinishedSizeLimitIsInclusive) {
  EXPECT_TRUE(package_size_allowed(52'428'800));
  EXPECT_FALSE(package_size_allowed(52'428'801));
}

TEST_F(PackageTest, HostileFilesAreOmittedAndNoneOfTheirBytesArePacked) {
  machine_.MakeFolder(u"C:\\Secrets", 0, 0700);
  machine_.WriteFile(u"C:\\Secrets\\shadow", "root-only secret");
  DiscoveryResult discovery;
  discovery.files = {
      Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "fine"),
      Found(In(kLogs, u"quillui.hard.log"), "logs/ui/quillui.hard.log", "placeholder"),
      Found(In(kLogs, u"quillui.link.log"), "logs/ui/quillui.link.log", "placeholder"),
      Found(u"C:\\Users\\alice\\swapped\\quillui.log", "logs/ui-legacy/quillui.log", "placeholder"),
      Found(In(kLogs, u"bad.log"), "logs/../bad.log", "bad"),
      Found(In(kLogs, u"quillui.gone.log"), "logs/ui/quillui.gone.log", "gone"),
  };
  // After discovery: a hard link and a link to the secret, a folder swapped
  // for a link to the secrets' folder, a file that vanished.
  machine_.Remove(In(kLogs, u"quillui.hard.log"));
  machine_.MakeHardLink(In(kLogs, u"quillui.hard.log"), u"C:\\Secrets\\shadow");
  machine_.Remove(In(kLogs, u"quillui.link.log"));
  machine_.MakeLink(In(kLogs, u"quillui.link.log"), u"C:\\Secrets\\shadow");
  machine_.Remove(u"C:\\Users\\alice\\swapped");
  machine_.WriteFile(u"C:\\Secrets\\quillui.log", "root-only log");
  machine_.MakeLink(u"C:\\Users\\alice\\swapped", u"C:\\Secrets");
  machine_.Remove(In(kLogs, u"quillui.gone.log"));

  const ReportPackage& package = Prepared(discovery, Select(true));
  ASSERT_EQ(package.files.size(), 1u);
  const std::vector<Omission> expected = {
      {"logs/ui/quillui.hard.log", "The file could not be inspected after opening.", 1},
      {"logs/ui/quillui.link.log", "The file could not be inspected after opening.", 1},
      {"logs/ui-legacy/quillui.log", "The file could not be opened.", 1},
      {"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\logs\\bad.log",
       "The generated archive name was invalid.", 1},
      {"logs/ui/quillui.gone.log", "The file could not be opened.", 1},
  };
  EXPECT_EQ(package.omissions, expected);
  const std::vector<std::string> lines = Oracle(package);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(Sha256("root-only secret"))));
    EXPECT_THAT(line, ::testing::Not(HasSubstr(Sha256("root-only log"))));
  }
}

// A file of the invoking user's folders is packed only when it is that
// user's own and readable for them: an elevated copy packs nothing of
// another account's that the user could not read.
TEST_F(PackageTest, InvokingFolderFilesMustBeTheInvokingAccountsOwn) {
  constexpr std::uint32_t kAlice = 65534;
  DiscoveryResult discovery;
  discovery.invoking_uid = kAlice;
  struct Case {
    std::u16string_view name;
    std::uint32_t owner;
    std::uint32_t mode;
    bool packed;
  };
  const Case cases[] = {
      {u"quillui.own.log", kAlice, 0600, true},
      {u"quillui.root.log", 0, 0644, false},
      {u"quillui.unreadable.log", kAlice, 0200, false},
  };
  for (const Case& c : cases) {
    DiscoveredFile file = Found(In(kLogs, c.name), "logs/ui/" + platform::Utf16ToUtf8(c.name), "content");
    file.required_owner = kAlice;
    machine_.SetOwner(file.path, c.owner);
    machine_.SetMode(file.path, c.mode);
    discovery.files.push_back(std::move(file));
  }
  const ReportPackage& package = Prepared(discovery, Select(true));
  std::vector<std::string> packed;
  for (const ManifestFile& file : package.files) packed.push_back(file.archivePath);
  std::vector<std::string> expected_packed;
  std::vector<Omission> expected_omissions;
  for (const Case& c : cases) {
    const std::string archive = "logs/ui/" + platform::Utf16ToUtf8(c.name);
    if (c.packed) {
      expected_packed.push_back(archive);
    } else {
      expected_omissions.push_back({archive, "The file could not be inspected after opening.", 1});
    }
  }
  EXPECT_EQ(packed, expected_packed);
  EXPECT_EQ(package.omissions, expected_omissions);
  EXPECT_EQ(package.owner_uid, kAlice);
}

TEST_F(PackageTest, FailuresLeaveNoReportFolderBehind) {
  DiscoveryResult discovery;
  discovery.files = {Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "x")};
  discovery.omissions = {{"C:\\x", "The folder could not be read.", 2}};
  EXPECT_EQ(ErrorOf(prepare_report_package(discovery, Select(false, false, true), "", {})),
            "No selected diagnostic files were available to include.");
  machine_.Remove(In(kLogs, u"quillui.log"));
  EXPECT_EQ(ErrorOf(prepare_report_package(discovery, Select(true), "", {})),
            "No selected diagnostic files were available to include.");
  EXPECT_TRUE(machine_.List(kReportTemp).empty());
}

TEST_F(PackageTest, PlantedReportTempLinkRefusesTheBuild) {
  machine_.MakeFolder(u"C:\\Temp\\Tallowmere\\Quillmarrow");
  machine_.MakeFolder(u"C:\\Elsewhere");
  machine_.MakeLink(kReportTemp, u"C:\\Elsewhere");
  DiscoveryResult discovery;
  discovery.files = {Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "x")};
  EXPECT_EQ(ErrorOf(prepare_report_package(discovery, Select(true), "", {})),
            "The private report temporary folder could not be created.");
  EXPECT_TRUE(machine_.List(u"C:\\Elsewhere").empty());
}

TEST_F(PackageTest, TwoThousandSmallLogsAreAllPacked) {
  DiscoveryResult discovery;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = fmt::format("quillui.{}.log", i);
    discovery.files.push_back(Found(In(kLogs, platform::Utf8ToUtf16(name)), "logs/ui/" + name, name,
                                    DiagnosticCategory::logs_and_settings, FilePriority::older_log));
  }
  const ReportPackage& package = Prepared(discovery, Select(true));
  EXPECT_EQ(package.files.size(), 2000u);
  EXPECT_TRUE(package.omissions.empty());
}

TEST_F(PackageTest, ManifestWritesEmailOnlyWhenGivenAndKeepsSelectedOmissions) {
  DiscoveryResult discovery;
  discovery.files = {Found(In(kLogs, u"quillui.log"), "logs/ui/quillui.log", "x")};
  discovery.omissions = {{"C:\\bsod", "The folder could not be read.", 12}, {"C:\\ui", "The folder could not be read.", 2}};
  const ReportPackage& package = Prepared(discovery, Select(true, false, false, true), "d", std::string("a@b.c"));
  const std::vector<std::string> lines = Oracle(package);
  EXPECT_THAT(lines, Contains("keys schemaVersion,reportId,createdUtc,product,productVersion,reporterVersion,"
                              "windowsVersion,architecture,description,contactEmail,files,omissions"));
  EXPECT_EQ(package.omissions, (std::vector<Omission>{{"C:\\bsod", "The folder could not be read.", 12}}));
}

TEST(ManifestTime, FormatsUtcWithTheFractionItNeeds) {
  using platform::UnixSecondsToFileTime;
  const std::pair<std::int64_t, const char*> cases[] = {
      {UnixSecondsToFileTime(0), "1970-01-01T00:00:00+00:00"},
      {UnixSecondsToFileTime(1'700'000'000) + 1'230'000, "2023-11-14T22:13:20.123+00:00"},
      {UnixSecondsToFileTime(1'700'000'000) + 1'234'560, "2023-11-14T22:13:20.123456+00:00"},
      {UnixSecondsToFileTime(1'700'000'000) + 1'234'567, "2023-11-14T22:13:20.123456700+00:00"},
      {UnixSecondsToFileTime(-1), "1969-12-31T23:59:59+00:00"},
      {UnixSecondsToFileTime(-1) + 5'000'000, "1969-12-31T23:59:59.500+00:00"},
      {0, "1601-01-01T00:00:00+00:00"},
      {UnixSecondsToFileTime(951'782'400), "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& [file_time, text] : cases) EXPECT_EQ(format_utc_time(file_time), text);
}

TEST(ManifestText, IsIndentedByTwoWithoutTrailingLineBreak) {
  ReportManifest manifest{"id", "t", "Windows", "line\n\"quoted\" \xC3\xA9", std::nullopt, {{"a/b", 3, "m"}}, {}};
  const std::optional<std::string> text = serialize_manifest(manifest);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, fmt::format("{{\n  \"schemaVersion\": 1,\n  \"reportId\": \"id\",\n  \"createdUtc\": \"t\",\n"
                               "  \"product\": \"Quillmarrow\",\n  \"productVersion\": \"1.0.4.0\",\n"
                               "  \"reporterVersion\": \"1.0.4\",\n  \"windowsVersion\": \"Windows\",\n"
                               "  \"architecture\": \"{}\",\n  \"description\": \"line\\n\\\"quoted\\\" \xC3\xA9\",\n"
                               "  \"files\": [\n    {{\n      \"archivePath\": \"a/b\",\n      \"size\": 3,\n"
                               "      \"modifiedUtc\": \"m\"\n    }}\n  ],\n  \"omissions\": []\n}}",
                               build_architecture()));
  manifest.description = "\xFF";
  EXPECT_FALSE(serialize_manifest(manifest).has_value());
}

TEST(FormatSize, UsesBytesKibAndMibWithOneRoundedDecimal) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},      {1024, "1.0 KiB"},     {1536, "1.5 KiB"},
      {1075, "1.0 KiB"},      {1076, "1.1 KiB"},         {1'048'575, "1024.0 KiB"}, {1'048'576, "1.0 MiB"},
      {3'145'728, "3.0 MiB"}, {52'428'800, "50.0 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace quill::report::package
