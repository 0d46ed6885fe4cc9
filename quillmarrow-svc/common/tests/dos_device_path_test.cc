// Device paths the driver reports, turned into drive-letter paths.
#include "common/dos_device_path.h"

#include <gtest/gtest.h>

#include "platform/test_machine.h"

namespace quill {
namespace {

TEST(DosDevicePathTest, VolumeTenIsNotConvertedThroughVolumeOne) {
  const std::vector<DriveDevice> map{{u"A:", u"\\Device\\HarddiskVolume1"}};
  EXPECT_EQ(DevicePathToDosPath(u"\\Device\\HarddiskVolume10\\x.exe", map), u"\\Device\\HarddiskVolume10\\x.exe");
  EXPECT_EQ(DevicePathToDosPath(u"\\Device\\HarddiskVolume1\\x.exe", map), u"A:\\x.exe");
}

TEST(DosDevicePathTest, EqualDeviceNamesTakeTheFirstDrive) {
  const std::vector<DriveDevice> map{{u"D:", u"\\Device\\Cdrom0"}, {u"E:", u"\\Device\\CDROM0"}};
  EXPECT_EQ(DevicePathToDosPath(u"\\Device\\Cdrom0\\setup.exe", map), u"D:\\setup.exe");
}

// The process table is built once: one test covers its whole life.
TEST(DosDevicePathTest, ProcessTableIsBuiltOnFirstUseAndNeverRefreshed) {
  platform::TestMachine machine;  // drive C:
  EXPECT_EQ(NtPathToDosPath(u"\\Device\\HarddiskVolume3\\Windows\\notepad.exe"), u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(NtPathToDosPath(u"\\device\\harddiskvolume3"), u"C:");
  EXPECT_EQ(NtPathToDosPath(u""), u"");
  EXPECT_EQ(NtPathToDosPath(u"Device\\HarddiskVolume3\\a.exe"), u"Device\\HarddiskVolume3\\a.exe");
  EXPECT_EQ(NtPathToDosPath(u"C:\\a.exe"), u"C:\\a.exe");

  const platform::VolumeTable later({{u'J', platform::VolumeTable::DeviceNameForLetter(u'J'), "/tmp/j"}});
  platform::ScopedVolumeTableOverride mounted(later);
  EXPECT_EQ(NtPathToDosPath(u"\\Device\\HarddiskVolume10\\a.exe"), u"\\Device\\HarddiskVolume10\\a.exe");
  EXPECT_EQ(NtPathToDosPath(u"\\Device\\HarddiskVolume3\\a.exe"), u"C:\\a.exe");
}

}  // namespace
}  // namespace quill
