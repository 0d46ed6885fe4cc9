#include "platform/pe_resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe_fixture_files.h"
#include "platform/test_machine.h"
#include "platform/version_info.h"

namespace quill::platform {
namespace {

using testing::ReadPeFixture;

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the fixture's resource section and its root directory lie.
struct RsrcLayout {
  std::size_t rawOffset = 0;
};

RsrcLayout FindRsrc(const std::string& image) {
  const std::uint32_t pe = Get32(image, 0x3C);
  const std::size_t sections = pe + 24 + (static_cast<unsigned char>(image[pe + 20]) | image[pe + 21] << 8);
  const std::size_t count = static_cast<unsigned char>(image[pe + 6]);
  for (std::size_t i = 0; i < count; ++i) {
    if (image.compare(sections + i * 40, 5, ".rsrc") == 0) return {Get32(image, sections + i * 40 + 20)};
  }
  ADD_FAILURE() << "no .rsrc";
  return {};
}

std::string VersionString(std::u16string_view path, std::u16string_view subBlock) {
  Win32Error error = ERROR_SUCCESS;
  const std::uint32_t size = GetFileVersionInfoSize(path, &error);
  std::string block;
  if (size == 0 || !GetFileVersionInfo(path, size, block)) return "<no block>";
  const std::optional<VersionValue> value = VerQueryValue(block, subBlock);
  if (!value) return "<none>";
  std::u16string text;
  for (std::uint32_t i = 0; i < value->length && value->offset + i * 2 + 1 < block.size(); ++i) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(block[value->offset + i * 2]) |
                                         static_cast<unsigned char>(block[value->offset + i * 2 + 1]) << 8));
  }
  return std::string(text.begin(), text.end());  // the fixtures' texts are ASCII
}

class PeResourcesTest : public ::testing::Test {
 protected:
  void Install(std::u16string_view path, const std::string& bytes) {
    machine_.MakeFolder(u"C:\\Apps");
    machine_.WriteFile(path, bytes);
  }
  TestMachine machine_;
};

TEST_F(PeResourcesTest, ReadsTheVersionStringsOfAMingwBuiltProgram) {
  Install(u"C:\\Apps\\english.exe", ReadPeFixture("english.exe"));
  EXPECT_THAT(VersionString(u"C:\\Apps\\english.exe", u"\\StringFileInfo\\040904b0\\ProductName"), ::testing::StartsWith("Tallow Viewer"));
  EXPECT_THAT(VersionString(u"C:\\Apps\\english.exe", u"\\StringFileInfo\\040904B0\\CompanyName"),
              ::testing::StartsWith("Tallowmere Ltd"));
  EXPECT_EQ(VersionString(u"C:\\Apps\\english.exe", u"\\StringFileInfo\\040904b0\\LegalCopyright"), "<none>");
}

TEST_F(PeResourcesTest, TranslationTableListsTheFirstLanguageFirst) {
  Install(u"C:\\Apps\\german.exe", ReadPeFixture("german.exe"));
  std::string block;
  ASSERT_TRUE(GetFileVersionInfo(u"C:\\Apps\\german.exe", GetFileVersionInfoSize(u"C:\\Apps\\german.exe"), block));
  const std::optional<VersionValue> translation = VerQueryValue(block, u"\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  ASSERT_EQ(translation->length, 8u);
  EXPECT_EQ(Get32(block, translation->offset), 0x04E40407u);  // language low, code page high
  EXPECT_THAT(VersionString(u"C:\\Apps\\german.exe", u"\\StringFileInfo\\040704e4\\ProductName"),
              ::testing::StartsWith("Talgbetrachter"));
}

TEST_F(PeResourcesTest, FileWithoutResourcesHasNoVersionBlock) {
  Install(u"C:\\Apps\\plain.exe", ReadPeFixture("plain.exe"));
  Win32Error error = ERROR_SUCCESS;
  EXPECT_EQ(GetFileVersionInfoSize(u"C:\\Apps\\plain.exe", &error), 0u);
  EXPECT_EQ(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  PeResourceModule module;
  ASSERT_EQ(PeResourceModule::Load(u"C:\\Apps\\plain.exe", module), ERROR_SUCCESS);
  EXPECT_TRUE(module.Entries().empty());
}

TEST_F(PeResourcesTest, ListsIconGroupsAndIcons) {
  PeResourceModule module;
  ASSERT_EQ(PeResourceModule::Parse(ReadPeFixture("english.exe"), module), ERROR_SUCCESS);
  EXPECT_EQ(module.NamesOfType({kResourceTypeGroupIcon, {}}).size(), 1u);
  EXPECT_EQ(module.NamesOfType({kResourceTypeIcon, {}}).size(), 4u);
  EXPECT_TRUE(module.Find({kResourceTypeVersion, {}}, {1, {}}));
}

// Damaged images: every one is refused, none crashes or reads past its bytes.
TEST_F(PeResourcesTest, RefusesDamagedImages) {
  const std::string good = ReadPeFixture("english.exe");
  const std::size_t rsrc = FindRsrc(good).rawOffset;
  struct Case {
    const char* name;
    std::string image;
  };
  std::string notMz = good;
  notMz[0] = 'X';
  std::string farHeader = good;
  Put32(farHeader, 0x3C, 0x7FFFFFF0);
  std::string loop = good;  // the first type entry points back at the root
  Put32(loop, rsrc + 16 + 4, 0x80000000u);
  std::string outside = good;  // a subdirectory far past the section
  Put32(outside, rsrc + 16 + 4, 0x80000000u | 0x00FFFFF0u);
  std::string manyEntries = good;  // a count no section holds
  manyEntries[rsrc + 14] = static_cast<char>(0xFF);
  manyEntries[rsrc + 15] = static_cast<char>(0xFF);
  const Case cases[] = {
      {"empty", ""},
      {"truncated headers", good.substr(0, 100)},
      {"truncated in the section", good.substr(0, rsrc + 8)},
      {"not MZ", notMz},
      {"header offset beyond the file", farHeader},
      {"directory loop", loop},
      {"directory outside the section", outside},
      {"absurd entry count", manyEntries},
  };
  for (const Case& c : cases) {
    PeResourceModule module;
    EXPECT_EQ(PeResourceModule::Parse(c.image, module), ERROR_BAD_EXE_FORMAT) << c.name;
  }
}

TEST_F(PeResourcesTest, HugeSparseFileCostsOnlyItsHeaders) {
  machine_.MakeFolder(u"C:\\Big");
  const std::string host = machine_.HostPath(u"C:\\Big\\huge.exe");
  const int fd = open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string headers = ReadPeFixture("english.exe").substr(0, 1024);
  ASSERT_EQ(write(fd, headers.data(), headers.size()), static_cast<ssize_t>(headers.size()));
  ASSERT_EQ(ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
  close(fd);
  PeResourceModule module;
  // The section table points at bytes that are now zeros: a zero directory.
  const Win32Error error = PeResourceModule::Load(u"C:\\Big\\huge.exe", module);
  EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_BAD_EXE_FORMAT) << error;
  EXPECT_TRUE(module.Entries().empty());
  EXPECT_EQ(GetFileVersionInfoSize(u"C:\\Big\\huge.exe"), 0u);
}

TEST(VerQueryValueTest, NodesThatOverrunTheBlockEndTheWalk) {
  // A root node claiming 0xFFFF bytes in a 10-byte block.
  const std::string block("\xFF\xFF\x00\x00\x00\x00V\x00\x00\x00", 10);
  EXPECT_FALSE(VerQueryValue(block, u"\\StringFileInfo"));
  EXPECT_FALSE(VerQueryValue(std::string(), u"\\"));
}

}  // namespace
}  // namespace quill::platform
