#include "appinfo/service_image_catalog.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace quill {
namespace {

TEST(ServiceImageCatalogTest, ImagesOfCommandLines) {
  platform::SetEnvironmentVariable(u"QuillTestRoot", u"C:\\Program Files\\Tallow");
  platform::SetEnvironmentVariable(u"QuillTestPlain", u"C:\\Windows");
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"\"C:\\Program Files\\Tallow\\sync.exe\" -k run", u"c:\\program files\\tallow\\sync.exe"},
      {u"  C:\\Windows\\System32\\svchost.exe -k netsvcs", u"c:\\windows\\system32\\svchost.exe"},
      {u"%QuillTestPlain%\\tool.exe", u"c:\\windows\\tool.exe"},
      {u"%QuillTestRoot%\\sync.exe", u""},           // unquoted, expands to a path with a space
      {u"\"C:\\Program Files\\Tallow\\sync.exe\"x", u""},
      {u"\"C:\\unterminated.exe", u""},
      {u"C:\\Windows\\notes.txt", u""},
      {u"relative.exe", u""},
      {u"\\\\server\\share\\tool.exe", u"\\\\server\\share\\tool.exe"},
      {u"", u""},
  };
  for (const auto& [commandLine, image] : cases) {
    EXPECT_EQ(ImagePathFromServiceCommandLine(commandLine), image) << std::string(commandLine.begin(), commandLine.end());
  }
  platform::SetEnvironmentVariable(u"QuillTestRoot", std::nullopt);
  platform::SetEnvironmentVariable(u"QuillTestPlain", std::nullopt);
}

TEST(ServiceImageCatalogTest, UnquotedPathsWithSpacesBlankWhatTheyCouldName) {
  ServiceImageMap images;
  images[u"c:\\program files\\tallow\\sync.exe"] = "Tallow Sync";
  images[u"c:\\program.exe"] = "Program";
  images[u"c:\\other.exe"] = "Other";
  AddUnquotedServiceImage(images, u"C:\\Program Files\\Tallow\\sync.exe -k");
  EXPECT_EQ(images[u"c:\\program files\\tallow\\sync.exe"], "");
  EXPECT_EQ(images[u"c:\\program.exe"], "");
  EXPECT_EQ(images[u"c:\\other.exe"], "Other");
  AddUnquotedServiceImage(images, u"\"C:\\other.exe\"");
  EXPECT_EQ(images[u"c:\\other.exe"], "Other");
}

TEST(ServiceImageCatalogTest, ApplyTouchesOnlyPlainExecutables) {
  ServiceImageCatalog catalog;  // never loaded: nothing applies
  AppMetadataRecord record;
  record.sidType = "none";
  record.source = "win32";
  record.serviceDisplayName = "kept";
  catalog.Apply(record);
  EXPECT_EQ(record.serviceDisplayName, "kept");
  EXPECT_EQ(NormalizeImagePath(u"\\\\?\\C:/Apps/Tool.EXE"), u"c:\\apps\\tool.exe");
}

}  // namespace
}  // namespace quill
