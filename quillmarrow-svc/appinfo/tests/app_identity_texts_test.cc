// Names, tokens, fingerprints, indirect strings, version texts and the
// package version lookup of application paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appinfo/app_names.h"
#include "appinfo/icon_tokens.h"
#include "appinfo/indirect_strings.h"
#include "appinfo/source_fingerprints.h"
#include "appinfo/version_texts.h"
#include "appinfo_machine.h"
#include "common/executable_path.h"
#include "common/package_version_path.h"
#include "platform/system_components.h"

namespace quill {
namespace {

using testing::AppInfoMachine;

TEST(AppIdentityTextsTest, DisplayNamesFromPaths) {
  const std::pair<std::u16string_view, std::string> cases[] = {
      {u"", "Unknown"},           {u"SYSTEM", "System"},         {u"C:\\Apps\\tool.exe", "tool.exe"},
      {u"C:\\Apps\\", "C:\\Apps\\"}, {u"C:/Apps/b.exe", "b.exe"}, {u"system", "system"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(AppDisplayNameFromPath(path), name);
}

TEST(AppIdentityTextsTest, IconTokens) {
  EXPECT_EQ(ParseAppIconToken("app:42:3"), 42);
  for (std::string_view bad : {"app:0:1", "app:42", "default:win32", "app::5", "app:9223372036854775808:1", "app:1x:2"}) {
    EXPECT_FALSE(ParseAppIconToken(bad)) << bad;
  }
  EXPECT_EQ(ParseAppIconToken("app:9223372036854775807:1"), 9223372036854775807);
  EXPECT_EQ(DefaultIconTokenFor(u"SYSTEM", "service"), "default:system");
  EXPECT_EQ(DefaultIconTokenFor(u"C:\\a.exe", "package"), "default:store");
  EXPECT_EQ(DefaultIconTokenFor(u"", "none"), "default:unknown");
}

TEST(AppIdentityTextsTest, CachePathsAndCachedTokens) {
  AppInfoMachine machine;
  EXPECT_EQ(IconCachePath("app:42:3", 32, false),
            u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\icons\\apps\\app_42_3-v2-32.png");
  EXPECT_EQ(IconCachePath("app:42:3", 64, true), u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\icons\\apps\\app_42_3-64.png");
  EXPECT_FALSE(IsCachedAppIconToken("app:42:3", 42));
  machine.Write(IconCachePath("app:42:3", 128, true), "png");
  EXPECT_TRUE(IsCachedAppIconToken("app:42:3", 42));
  EXPECT_FALSE(IsCachedAppIconToken("app:42:3", 41));
}

TEST(AppIdentityTextsTest, EveryFingerprintCarriesTheRulesVersion) {
  AppInfoMachine machine;
  machine.Write(u"C:\\Apps\\tool.exe", "MZ12345");
  const std::string file = FileSourceFingerprint(u"C:\\Apps\\tool.exe");
  EXPECT_THAT(file, ::testing::StartsWith("v2:7:"));
  EXPECT_EQ(FileSourceFingerprint(u"SYSTEM"), "system");
  EXPECT_EQ(FileSourceFingerprint(u"C:\\Apps\\missing.exe"), "v2:");
  EXPECT_EQ(AppSourceFingerprint(u"S-1-5-80-1", u"C:\\Apps\\missing.exe", "service"), "service:S-1-5-80-1:v2:");
  EXPECT_EQ(AppSourceFingerprint(u"S-1-15-2-1", u"C:\\Apps\\tool.exe", "package"), "package-context-v1:S-1-15-2-1:" + file);
  EXPECT_EQ(AppSourceFingerprint(u"S-1-5-21-1", u"C:\\Apps\\tool.exe", "none"), file);
}

TEST(AppIdentityTextsTest, IndirectStrings) {
  AppInfoMachine machine;
  machine.Write(u"C:\\Pkg\\resources.pri", "ms-resource:AppName=Tallow Notes\n");
  EXPECT_EQ(ExtractResourceReference(u"MS-Resource:AppName"), u"MS-Resource:AppName");
  EXPECT_EQ(ExtractResourceReference(u"@{C:\\x.pri?ms-resource:Name}"), u"ms-resource:Name");
  EXPECT_EQ(ExtractResourceReference(u"@{C:\\x.pri?}"), u"");
  EXPECT_EQ(ResolveIndirectString(u"Plain name", u""), u"Plain name");
  EXPECT_EQ(ResolveIndirectString(u"ms-resource:AppName", u"C:\\Pkg"), u"Tallow Notes");
  EXPECT_EQ(ResolveIndirectString(u"ms-resource:AppName", u""), u"");
  EXPECT_EQ(ResolveIndirectString(u"@{C:\\Pkg\\resources.pri?ms-resource:AppName}", u""), u"Tallow Notes");
  platform::ScopedMissingSystemComponent noShell(u"shlwapi.dll");
  EXPECT_EQ(ResolveIndirectString(u"ms-resource:AppName", u"C:\\Pkg"), u"");
}

TEST(AppIdentityTextsTest, VersionTextsOfRealImages) {
  AppInfoMachine machine;
  machine.Place(u"C:\\Apps\\english.exe", "english.exe");
  machine.Place(u"C:\\Apps\\german.exe", "german.exe");
  machine.Place(u"C:\\Apps\\plain.exe", "plain.exe");
  AppMetadataRecord english;
  ReadVersionInfo(u"C:\\Apps\\english.exe", english);
  EXPECT_EQ(english.productName, "Tallow Viewer");
  EXPECT_EQ(english.companyName, "Tallowmere Ltd");
  EXPECT_EQ(english.description, "Tallow Viewer Application");
  EXPECT_EQ(english.fileVersion, "1.2.3.4");
  EXPECT_EQ(english.originalFileName, "tallowview.exe");
  AppMetadataRecord german;
  german.companyName = "kept";
  ReadVersionInfo(u"C:\\Apps\\german.exe", german);
  EXPECT_EQ(german.productName, "Talgbetrachter");  // the first translation only
  EXPECT_EQ(german.companyName, "kept");            // only the English table has it
  EXPECT_EQ(german.fileVersion, "2.0");             // cut at the embedded terminator
  AppMetadataRecord plain;
  plain.productName = "before";
  ReadVersionInfo(u"C:\\Apps\\plain.exe", plain);
  EXPECT_EQ(plain.productName, "before");
  EXPECT_TRUE(plain.companyName.empty());
}

TEST(AppIdentityTextsTest, CommandLinesFindTheNewestPackageVersion) {
  AppInfoMachine machine;
  const std::u16string root = u"C:\\Program Files\\WindowsApps\\";
  machine.Write(root + u"Tallowmere.Notes_1.5.0.0_x64__8wekyb3d8bbwe\\notes.exe", "MZ new");
  machine.Machine().SetWriteTime(root + u"Tallowmere.Notes_1.5.0.0_x64__8wekyb3d8bbwe", 2000000000);
  machine.Write(u"C:\\Apps\\Tallow Tool\\tool.exe", "MZ");
  EXPECT_EQ(ExecutablePathFromCommandLine(u"\"" + root + u"Tallowmere.Notes_1.4.0.7_x64__8wekyb3d8bbwe\\notes.exe\" -x"),
            root + u"Tallowmere.Notes_1.5.0.0_x64__8wekyb3d8bbwe\\notes.exe");
  EXPECT_EQ(ExecutablePathFromCommandLine(u"C:\\Apps\\Tallow Tool\\tool.exe -k run"), u"C:\\Apps\\Tallow Tool\\tool.exe");
  EXPECT_EQ(ExecutablePathFromCommandLine(u"  \t "), u"");
  EXPECT_EQ(ExecutablePathFromCommandLine(u"C:\\Nowhere\\x.exe"), u"");
  EXPECT_EQ(PackageFamilyKey(u"Tallowmere.Notes_1.4.0.7_x64__8wekyb3d8bbwe"), "tallowmere.notes_8wekyb3d8bbwe");
}

}  // namespace
}  // namespace quill
