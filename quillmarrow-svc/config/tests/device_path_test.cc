// Device paths of firewall rules to drive-letter paths.
#include "common/dos_device_path.h"

#include <gtest/gtest.h>

#include "config/firewall_rule.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

TEST(DevicePathTest, LongestDeviceFollowedByABackslashOrTheEnd) {
  const std::vector<DriveDevice> map{
      {u"A:", u"\\Device\\HarddiskVolume1"},
      {u"L:", u"\\Device\\HarddiskVolume12"},
      {u"M:", u"\\Device\\Mup"},
      {u"N:", u"\\Device\\Mup\\Share"},
  };
  struct Case {
    std::u16string_view path;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {u"\\Device\\HarddiskVolume1\\x.exe", u"A:\\x.exe"},
      {u"\\device\\harddiskvolume1\\X.exe", u"A:\\X.exe"},
      {u"\\Device\\HarddiskVolume12\\x.exe", u"L:\\x.exe"},
      {u"\\Device\\HarddiskVolume123\\x.exe", u"\\Device\\HarddiskVolume123\\x.exe"},
      {u"\\Device\\HarddiskVolume1", u"A:"},
      {u"\\Device\\Mup\\Share\\x.exe", u"N:\\x.exe"},
      {u"\\Device\\Mup\\Other\\x.exe", u"M:\\Other\\x.exe"},
      {u"\\Device\\HarddiskVolume9\\x.exe", u"\\Device\\HarddiskVolume9\\x.exe"},
      {u"C:\\x.exe", u"C:\\x.exe"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePathToDosPath(c.path, map), c.expected);
  }
}

TEST(DevicePathTest, MapOfAVolumeTable) {
  const platform::VolumeTable table({
      {u'C', platform::VolumeTable::DeviceNameForLetter(u'C'), "/tmp/c"},
      {u'L', platform::VolumeTable::DeviceNameForLetter(u'L'), "/tmp/l"},
  });
  const std::vector<DriveDevice> map = BuildDriveDeviceMap(table);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].driveName, u"C:");
  EXPECT_EQ(map[0].deviceName, u"\\Device\\HarddiskVolume3");
  EXPECT_EQ(map[1].driveName, u"L:");
  EXPECT_EQ(map[1].deviceName, u"\\Device\\HarddiskVolume12");
  EXPECT_TRUE(BuildDriveDeviceMap(platform::VolumeTable()).empty());
}

TEST(DevicePathTest, NormalizeAppPathOfARule) {
  platform::TestMachine machine;  // drive C:
  FirewallRule rule;
  rule.appPath = u"\\Device\\HarddiskVolume3\\Windows\\a.exe";
  EXPECT_TRUE(rule.NormalizeAppPath());
  EXPECT_EQ(rule.appPath, u"C:\\Windows\\a.exe");
  EXPECT_FALSE(rule.NormalizeAppPath());
  rule.appPath = u"\\Device\\HarddiskVolume4\\a.exe";
  EXPECT_FALSE(rule.NormalizeAppPath());
  EXPECT_EQ(rule.appPath, u"\\Device\\HarddiskVolume4\\a.exe");
}

}  // namespace
}  // namespace quill
