#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

// C: at /machine/C, D: at /machine/D (no host folder needed for mapping).
VolumeTable TwoDrives() {
  return VolumeTable({{u'D', u"\\Device\\HarddiskVolume4", "/machine/D"},
                      {u'c', u"\\Device\\HarddiskVolume3", "/machine/C/"}});
}

TEST(VolumeTable, ToHostPathAcceptsEveryAbsoluteForm) {
  const VolumeTable table = TwoDrives();
  struct Case {
    std::u16string_view path;
    const char* host;
  } cases[] = {
      {u"C:\\Windows\\notepad.exe", "/machine/C/Windows/notepad.exe"},
      {u"c:/Windows/notepad.exe", "/machine/C/Windows/notepad.exe"},
      {u"C:\\", "/machine/C"},
      {u"C:\\a\\\\b\\.\\c\\..\\d\\", "/machine/C/a/b/d"},
      {u"\\\\?\\C:\\Program Files\\x.exe", "/machine/C/Program Files/x.exe"},
      {u"\\??\\d:\\data", "/machine/D/data"},
      {u"\\Device\\HarddiskVolume3\\Windows\\x.exe", "/machine/C/Windows/x.exe"},
      {u"\\device\\harddiskvolume4", "/machine/D"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\y", "/machine/D/y"},
      {u"C:\\a\\..\\..\\C\\x", nullptr},  // escapes the volume root
      {u"C:\\..", nullptr},
      {u"Windows\\notepad.exe", nullptr},  // relative
      {u"\\Windows\\notepad.exe", nullptr},  // relative to the current drive
      {u"C:Windows", nullptr},  // relative to the drive's current folder
      {u"C:", nullptr},
      {u"E:\\x", nullptr},  // no such drive
      {u"\\Device\\HarddiskVolume34\\x", nullptr},  // a longer device name
      {u"\\\\server\\share\\x", nullptr},
      {u"SYSTEM", nullptr},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    const std::optional<std::string> host = table.ToHostPath(c.path);
    if (c.host == nullptr) {
      EXPECT_FALSE(host.has_value()) << *host;
    } else {
      EXPECT_EQ(host, std::optional<std::string>(c.host));
    }
  }
}

TEST(VolumeTable, ResolveNamesTheReason) {
  const VolumeTable table = TwoDrives();
  std::string host;
  EXPECT_EQ(table.Resolve(u"C:\\a\\b", host), ERROR_SUCCESS);
  EXPECT_EQ(table.Resolve(u"E:\\a", host), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(host.empty());
  EXPECT_EQ(table.Resolve(u"\\\\server\\share", host), ERROR_BAD_NETPATH);
  EXPECT_EQ(table.Resolve(u"\\\\.\\C:\\x", host), ERROR_PATH_NOT_FOUND);
  const std::u16string withNul(u"C:\\a\0b", 6);
  EXPECT_EQ(table.Resolve(withNul, host), ERROR_INVALID_NAME);
  EXPECT_EQ(table.Resolve(u"C:\\a|b", host), ERROR_INVALID_NAME);
  EXPECT_EQ(table.Resolve(u"C:\\file.txt:stream", host), ERROR_INVALID_NAME);
  EXPECT_EQ(table.Resolve(std::u16string(u"C:\\") + char16_t(0xD800), host), ERROR_INVALID_NAME);
  EXPECT_EQ(table.Resolve(u"C:\\caf\u00e9\\\U0001F600", host), ERROR_SUCCESS);
  EXPECT_EQ(host, "/machine/C/caf\xc3\xa9/\xf0\x9f\x98\x80");
}

TEST(VolumeTable, ToWindowsPathIsTheInverse) {
  const VolumeTable table = TwoDrives();
  EXPECT_EQ(table.ToWindowsPath("/machine/C/Windows/x.exe"), u"C:\\Windows\\x.exe");
  EXPECT_EQ(table.ToWindowsPath("/machine/D"), u"D:\\");
  EXPECT_EQ(table.ToWindowsPath("/machine/D/"), u"D:\\");
  EXPECT_EQ(table.ToWindowsPath("/machine/C/a/../b"), u"C:\\b");
  EXPECT_EQ(table.ToWindowsPath("/machine/Cx/a"), std::nullopt);
  EXPECT_EQ(table.ToWindowsPath("/elsewhere"), std::nullopt);
  EXPECT_EQ(table.ToWindowsPath("machine/C/a"), std::nullopt);
  EXPECT_EQ(table.ToWindowsPath("/machine/C/back\\slash"), std::nullopt);
  EXPECT_EQ(table.ToWindowsPath("/machine/C/\xff"), std::nullopt);
  for (std::u16string_view path : {u"C:\\a\\b c\\d.txt", u"D:\\\u00e9t\u00e9"}) {
    EXPECT_EQ(table.ToWindowsPath(*table.ToHostPath(path)), path);
  }
}

TEST(VolumeTable, DeviceNamesAndDriveStringsAgreeWithResolution) {
  const VolumeTable table = TwoDrives();
  EXPECT_EQ(table.LogicalDriveStrings(), (std::vector<std::u16string>{u"C:\\", u"D:\\"}));
  EXPECT_EQ(table.DeviceNameOfDrive(u"C:"), u"\\Device\\HarddiskVolume3");
  EXPECT_EQ(table.DeviceNameOfDrive(u"d:"), u"\\Device\\HarddiskVolume4");
  EXPECT_EQ(table.DeviceNameOfDrive(u"E:"), std::nullopt);
  EXPECT_EQ(table.DeviceNameOfDrive(u"C:\\"), std::nullopt);
  // Every drive string and its device name lead to the same host folder.
  for (const std::u16string& drive : table.LogicalDriveStrings()) {
    const std::u16string device = *table.DeviceNameOfDrive(drive.substr(0, 2));
    EXPECT_EQ(table.ToHostPath(drive + u"x"), table.ToHostPath(device + u"\\x"));
  }
}

TEST(VolumeTable, RejectsMalformedVolumes) {
  EXPECT_THROW(VolumeTable({{u'1', u"\\Device\\X", "/x"}}), std::invalid_argument);
  EXPECT_THROW(VolumeTable({{u'C', u"\\Device\\X", "relative"}}), std::invalid_argument);
  EXPECT_THROW(VolumeTable({{u'C', u"", "/x"}}), std::invalid_argument);
  EXPECT_THROW(VolumeTable({{u'C', u"\\Device\\X", "/x"}, {u'c', u"\\Device\\Y", "/y"}}),
               std::invalid_argument);
  EXPECT_THROW(VolumeTable({{u'C', u"\\Device\\X", "/x"}, {u'D', u"\\device\\x", "/y"}}),
               std::invalid_argument);
}

TEST(VolumeTable, NumbersDevicesByLetter) {
  EXPECT_EQ(VolumeTable::DeviceNameForLetter(u'A'), u"\\Device\\HarddiskVolume1");
  EXPECT_EQ(VolumeTable::DeviceNameForLetter(u'c'), u"\\Device\\HarddiskVolume3");
  EXPECT_EQ(VolumeTable::DeviceNameForLetter(u'Z'), u"\\Device\\HarddiskVolume26");
  EXPECT_EQ(VolumeTable::DeviceNameForLetter(u'?'), u"");
}

class MachineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-volumes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(MachineRoot, EverySingleLetterFolderIsADrive) {
  for (const char* name : {"C", "E", "x", "CD", "1"}) fs::create_directory(root_ / name);
  std::ofstream(root_ / "F").put('f');  // a file, not a folder
  fs::create_directory_symlink(root_ / "E", root_ / "G");
  const VolumeTable table = VolumeTable::FromMachineRoot(root_.string());
  EXPECT_EQ(table.LogicalDriveStrings(), (std::vector<std::u16string>{u"C:\\", u"E:\\", u"G:\\"}));
  EXPECT_EQ(table.ToHostPath(u"C:\\a"), (root_ / "C" / "a").string());
  EXPECT_EQ(table.ToHostPath(u"G:\\a"), (root_ / "E" / "a").string());  // link resolved
  EXPECT_EQ(table.DeviceNameOfDrive(u"E:"), u"\\Device\\HarddiskVolume5");
  EXPECT_TRUE(VolumeTable::FromMachineRoot((root_ / "missing").string()).Volumes().empty());
}

TEST_F(MachineRoot, ScopedOverrideReplacesAndRestoresTheCurrentTable) {
  fs::create_directory(root_ / "C");
  const VolumeTable* before = &VolumeTable::Current();
  // Without QUILL_ROOT the machine has no drives.
  if (std::getenv("QUILL_ROOT") == nullptr) {
    EXPECT_TRUE(before->Volumes().empty());
  }
  {
    const VolumeTable table = VolumeTable::FromMachineRoot(root_.string());
    ScopedVolumeTableOverride override(table);
    EXPECT_EQ(&VolumeTable::Current(), &table);
    EXPECT_EQ(VolumeTable::Current().ToHostPath(u"C:\\x"), (root_ / "C" / "x").string());
    {
      const VolumeTable empty;
      ScopedVolumeTableOverride inner(empty);
      EXPECT_EQ(VolumeTable::Current().ToHostPath(u"C:\\x"), std::nullopt);
    }
    EXPECT_EQ(&VolumeTable::Current(), &table);
  }
  EXPECT_EQ(&VolumeTable::Current(), before);
}

// Drive C: over a fresh host folder, installed as the current table; files
// are made on the host side, spelt as the host keeps them.
class CaseInsensitiveNames : public MachineRoot {
 protected:
  void SetUp() override {
    MachineRoot::SetUp();
    fs::create_directory(root_ / "C");
    table_.emplace(VolumeTable::FromMachineRoot(root_.string()));
    override_.emplace(*table_);
  }
  void TearDown() override {
    override_.reset();
    MachineRoot::TearDown();
  }

  fs::path OnC(const char* hostName) const { return root_ / "C" / hostName; }
  void MakeHostFile(const char* hostName, std::string_view content) const {
    fs::create_directories(OnC(hostName).parent_path());
    std::ofstream(OnC(hostName), std::ios::binary) << content;
  }
  std::optional<std::string> HostOf(std::u16string_view windowsPath) const {
    return table_->ToHostPath(windowsPath);
  }

  std::optional<VolumeTable> table_;
  std::optional<ScopedVolumeTableOverride> override_;
};

TEST_F(CaseInsensitiveNames, FindsAFileWhateverTheCaseOfItsPath) {
  MakeHostFile("Apps/Tool.exe", "tool");
  MakeHostFile("\xc3\x9c" "ber/Caf\xc3\xa9.txt", "cafe");  // Über/Café.txt
  struct Case {
    std::u16string_view path;
    const char* hostName;
    const char* content;
  } cases[] = {
      {u"C:\\Apps\\Tool.exe", "Apps/Tool.exe", "tool"},
      {u"c:\\apps\\tool.exe", "Apps/Tool.exe", "tool"},
      {u"C:\\APPS\\TOOL.EXE", "Apps/Tool.exe", "tool"},
      {u"\\device\\harddiskvolume3\\aPPs\\tOOL.exe", "Apps/Tool.exe", "tool"},
      {u"C:\\\u00fcBER\\CAF\u00c9.TXT", "\xc3\x9c" "ber/Caf\xc3\xa9.txt", "cafe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    EXPECT_EQ(HostOf(c.path), OnC(c.hostName).string());
    const FileStatus status = QueryFileStatus(c.path);
    EXPECT_EQ(status.error, ERROR_SUCCESS);
    EXPECT_EQ(status.type, FileType::Regular);
    std::string content;
    EXPECT_EQ(ReadWholeFile(c.path, content), ERROR_SUCCESS);
    EXPECT_EQ(content, c.content);
  }
}

TEST_F(CaseInsensitiveNames, NewFileLandsInTheExistingFolderOfAnotherCase) {
  fs::create_directory(OnC("Apps"));
  WritableFile file;
  ASSERT_EQ(OpenFileForWriting(u"c:\\apps\\new.exe", CreateDisposition::CreateAlways, file), ERROR_SUCCESS);
  ASSERT_EQ(file.Write("new"), ERROR_SUCCESS);
  ASSERT_EQ(file.Close(), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(OnC("Apps/new.exe")));
  EXPECT_FALSE(fs::exists(OnC("apps")));
  EXPECT_EQ(CreateFolderTree(u"C:\\APPS\\Sub\\Deeper"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(OnC("Apps/Sub/Deeper")));
}

TEST_F(CaseInsensitiveNames, NameMissingInEveryCaseStaysMissingAsGiven) {
  MakeHostFile("Apps/Tool.exe", "tool");
  EXPECT_EQ(QueryFileStatus(u"c:\\apps\\tools.exe").error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryFileStatus(u"c:\\nowhere\\tool.exe").error, ERROR_PATH_NOT_FOUND);
  // The matched folders keep the host's spelling, the rest the caller's.
  EXPECT_EQ(HostOf(u"c:\\apps\\Tools.exe"), OnC("Apps/Tools.exe").string());
  EXPECT_EQ(HostOf(u"c:\\Nowhere\\apps\\tool.exe"), OnC("Nowhere/apps/tool.exe").string());
  // A file is no folder to look below.
  EXPECT_EQ(HostOf(u"c:\\apps\\tool.exe\\x"), OnC("Apps/Tool.exe/x").string());
}

TEST_F(CaseInsensitiveNames, NamesDifferingOnlyByCasePickTheLeastInByteOrder) {
  // The least is made neither first nor last: listings give creation order
  // or the newest first.
  for (const char* name : {"data/x", "Data/Report.txt", "Data/REPORT.txt", "Data/report.TXT"}) {
    MakeHostFile(name, name);
  }
  EXPECT_EQ(HostOf(u"C:\\DATA\\rEpOrT.txt"), OnC("Data/REPORT.txt").string());
  EXPECT_EQ(HostOf(u"c:\\DaTa\\x"), OnC("Data/x").string());  // not data/x: Data is the least
  // The exact spelling, when it exists, is taken without a choice.
  EXPECT_EQ(HostOf(u"C:\\Data\\report.TXT"), OnC("Data/report.TXT").string());
  EXPECT_EQ(HostOf(u"C:\\data\\x"), OnC("data/x").string());
}

TEST_F(CaseInsensitiveNames, RefusesAPathLongerThanThePlatformLimit) {
  const std::u16string longest = u"c:\\" + std::u16string(kMaxWindowsPathLength - 3, u'a');
  std::string host;
  EXPECT_EQ(table_->Resolve(longest, host), ERROR_SUCCESS);
  EXPECT_EQ(table_->Resolve(longest + u"a", host), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_TRUE(host.empty());
}

}  // namespace
}  // namespace quill::platform
