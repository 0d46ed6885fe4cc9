#include "platform/driver_store.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/in_process_service_manager.h"
#include "platform/inf_file.h"
#include "platform/test_machine.h"
#include "platform/windows_path.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kInf = u"C:\\Package\\quilldrv.inf";
constexpr std::u16string_view kStoredDriver =
    u"C:\\Windows\\System32\\DriverStore\\FileRepository\\quilldrv.inf\\quilldrv.sys";

// A package of the shape the product ships.
std::string PackageInf() {
  return "; A driver package\r\n"
         "[Version]\r\n"
         "Signature = \"$Windows NT$\"\r\n"
         "Provider = %Tallowmere%\r\n"
         "[DestinationDirs]\r\n"
         "DefaultDestDir = 12\r\n"
         "[DefaultInstall]\r\n"
         "CopyFiles = Quilldrv.DriverFiles\r\n"
         "[DefaultInstall.Services]\r\n"
         "AddService = quilldrv, , Quilldrv.Service\r\n"
         "[Quilldrv.DriverFiles]\r\n"
         "quilldrv.sys\r\n"
         "[Quilldrv.Service]\r\n"
         "DisplayName = \"Quillmarrow callout driver\"\r\n"
         "ServiceType = 1    ; SERVICE_KERNEL_DRIVER\r\n"
         "StartType = 3\r\n"
         "ServiceBinary = %12%\\quilldrv.sys\r\n"
         "[Strings]\r\n"
         "Tallowmere = \"Tallowmere\"\r\n";
}

class DriverStoreTest : public ::testing::Test {
 protected:
  DriverStoreTest() : manager_({}, {}) {
    machine_.MakeFolder(u"C:\\Package");
    machine_.WriteFile(u"C:\\Package\\quilldrv.sys", "driver image");
  }

  Win32Error Install(const std::string& inf) {
    machine_.WriteFile(kInf, inf);
    bool reboot = true;
    const Win32Error error = InstallDriverPackage(kInf, reboot);
    EXPECT_FALSE(reboot);
    return error;
  }
  Win32Error Uninstall() {
    bool reboot = true;
    return UninstallDriverPackage(kInf, reboot);
  }

  TestMachine machine_;
  InProcessServiceManager manager_;
};

TEST_F(DriverStoreTest, APackageInstallsItsFilesAndKernelServiceAndIsRemovedAgain) {
  ASSERT_EQ(Install(PackageInf()), ERROR_SUCCESS);
  EXPECT_EQ(machine_.ReadFile(kStoredDriver), "driver image");
  EXPECT_EQ(machine_.ReadFile(u"C:\\Windows\\System32\\drivers\\quilldrv.sys"), "driver image");
  const auto record = manager_.Model().Record(u"quilldrv");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->definition.serviceType, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(record->definition.startType, SERVICE_DEMAND_START);
  EXPECT_EQ(record->definition.imagePath, machine_.HostPath(u"C:\\Windows\\System32\\drivers\\quilldrv.sys"));
  // Installing again keeps the service and renews the files.
  EXPECT_EQ(Install(PackageInf()), ERROR_SUCCESS);

  ASSERT_EQ(Uninstall(), ERROR_SUCCESS);
  EXPECT_FALSE(manager_.Model().Record(u"quilldrv"));
  EXPECT_FALSE(machine_.Exists(u"C:\\Windows\\System32\\drivers\\quilldrv.sys"));
  EXPECT_FALSE(machine_.Exists(u"C:\\Windows\\System32\\DriverStore\\FileRepository\\quilldrv.inf"));
  EXPECT_EQ(Uninstall(), ERROR_NOT_FOUND);
}

TEST_F(DriverStoreTest, ARunningDriverIsNotRemoved) {
  ASSERT_EQ(Install(PackageInf()), ERROR_SUCCESS);
  ASSERT_EQ(manager_.Model().Start(u"quilldrv"), ERROR_SUCCESS);
  EXPECT_EQ(Uninstall(), ERROR_BUSY);
  EXPECT_TRUE(machine_.Exists(kStoredDriver));
  EXPECT_TRUE(manager_.Model().Record(u"quilldrv"));
}

TEST_F(DriverStoreTest, ABadPackageWritesNothing) {
  const std::string shipped = PackageInf();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = shipped;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string inf;
    Win32Error error;
  } cases[] = {
      {"unclosed section", "[Version\nSignature=\"$Windows NT$\"\n", ERROR_GENERAL_SYNTAX},
      {"line before a section", "Signature=x\n[Version]\n", ERROR_GENERAL_SYNTAX},
      {"unclosed quote", replaced("\"$Windows NT$\"", "\"$Windows NT$"), ERROR_GENERAL_SYNTAX},
      {"control character", replaced("quilldrv.sys\r\n", "quilldrv\x01.sys\r\n"), ERROR_GENERAL_SYNTAX},
      {"not UTF-8", replaced("Tallowmere = ", "T\xff = "), ERROR_GENERAL_SYNTAX},
      {"long line", shipped + "; " + std::string(kMaxInfLineLength, 'x') + "\r\n", ERROR_GENERAL_SYNTAX},
      {"other signature", replaced("$Windows NT$", "$Chicago$"), ERROR_WRONG_INF_STYLE},
      {"no install section", replaced("[DefaultInstall]", "[Other]"), ERROR_SECTION_NOT_FOUND},
      {"file with a path", replaced("quilldrv.sys\r\n", "..\\..\\evil.sys\r\n"), ERROR_INVALID_NAME},
      {"other destination", replaced("DefaultDestDir = 12", "DefaultDestDir = 11"), ERROR_NOT_SUPPORTED},
      {"boot start", replaced("StartType = 3", "StartType = 0"), ERROR_NOT_SUPPORTED},
      {"binary not in the package", replaced("%12%\\quilldrv.sys", "%12%\\other.sys"), ERROR_FILE_NOT_FOUND},
      {"missing file", replaced("quilldrv.sys\r\n", "absent.sys\r\n"), ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Install(c.inf), c.error) << c.what;
    EXPECT_FALSE(machine_.Exists(u"C:\\Windows\\System32\\DriverStore")) << c.what;
    EXPECT_FALSE(manager_.Model().Record(u"quilldrv")) << c.what;
  }
}

TEST(WindowsPathTest, PathsAreNormalisedAsTheirRootsAllow) {
  struct Case {
    std::u16string_view path;
    std::u16string_view normal;
    bool absolute;
  } cases[] = {
      {u"C:/Users//alice/./AppData/../x", u"C:\\Users\\alice\\x", true},
      {u"C:\\..\\a", u"C:\\a", true},
      {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b", true},
      {u"\\\\?\\C:\\a\\.\\b", u"\\\\?\\C:\\a\\b", true},
      {u"a\\..\\..\\b", u"..\\b", false},
      {u"C:a", u"C:a", false},
      {u"\\a", u"\\a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LexicallyNormalWindowsPath(c.path), c.normal);
    EXPECT_EQ(IsAbsoluteWindowsPath(c.path), c.absolute);
  }
  std::u16string full;
  EXPECT_EQ(FullPathName(u"", full), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FullPathName(u"C:\\a\\..\\b.inf", full), ERROR_SUCCESS);
  EXPECT_EQ(full, u"C:\\b.inf");
}

TEST(WindowsPathTest, PartsKeepTheRootWhole) {
  struct Case {
    std::u16string_view path;
    std::size_t rootLength;
    std::u16string_view fileName;
    std::u16string_view parent;
  } cases[] = {
      {u"C:\\Apps\\tool.exe", 3, u"tool.exe", u"C:\\Apps"},
      {u"C:/Apps//tool.exe", 3, u"tool.exe", u"C:/Apps"},
      {u"C:\\", 3, u"", u"C:\\"},
      {u"C:tool.exe", 2, u"tool.exe", u"C:"},
      {u"\\\\server\\share\\tool.exe", 15, u"tool.exe", u"\\\\server\\share\\"},
      {u"\\Device\\HarddiskVolume3\\tool.exe", 1, u"tool.exe", u"\\Device\\HarddiskVolume3"},
      {u"1:\\tool.exe", 0, u"tool.exe", u"1:"},  // a drive is a letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsRootLength(c.path), c.rootLength);
    EXPECT_EQ(WindowsFileName(c.path), c.fileName);
    EXPECT_EQ(WindowsParentPath(c.path), c.parent);
  }
  EXPECT_EQ(JoinWindowsPath(u"C:\\Apps\\", u"\\tool.exe"), u"C:\\Apps\\tool.exe");
}

TEST(WindowsPathTest, ContainmentComparesPartsWithoutRegardToCase) {
  EXPECT_TRUE(IsWithinWindowsFolder(u"c:\\program files\\App\\x.exe", u"C:\\Program Files"));
  EXPECT_TRUE(IsWithinWindowsFolder(u"C:\\Program Files\\", u"C:\\Program Files"));
  EXPECT_FALSE(IsWithinWindowsFolder(u"C:\\Program FilesX\\x.exe", u"C:\\Program Files"));
  EXPECT_FALSE(IsWithinWindowsFolder(u"C:\\Program Files\\..\\x.exe", u"C:\\Program Files"));
  EXPECT_FALSE(IsWithinWindowsFolder(u"D:\\Program Files\\x.exe", u"C:\\Program Files"));
  EXPECT_TRUE(HasDotComponents(u"C:\\a\\.\\b"));
  EXPECT_FALSE(HasDotComponents(u"C:\\a\\.b"));
  EXPECT_EQ(RelativeWindowsPath(u"C:\\Apps\\Tool/bin\\x.exe", u"c:\\apps"), u"Tool\\bin\\x.exe");
  EXPECT_EQ(RelativeWindowsPath(u"C:\\Apps\\", u"C:\\Apps"), u"");
  EXPECT_EQ(RelativeWindowsPath(u"C:\\Other\\x.exe", u"C:\\Apps"), u"");
}

}  // namespace
}  // namespace quill::platform
