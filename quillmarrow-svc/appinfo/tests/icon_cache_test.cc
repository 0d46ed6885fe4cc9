// Icon tokens and their PNG files rendered from real PE images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appinfo/icon_cache.h"
#include "appinfo/icon_data_urls.h"
#include "appinfo/icon_rendering.h"
#include "appinfo/icon_tokens.h"
#include "appinfo_machine.h"
#include "platform/png_image.h"
#include "platform/python_oracle.h"

namespace quill {
namespace {

using testing::AppInfoMachine;

AppMetadataWorkItem Item(std::int64_t id, std::u16string path) {
  AppMetadataWorkItem item;
  item.appId = id;
  item.path = std::move(path);
  item.sidType = "none";
  return item;
}

platform::BgraImage Decoded(std::u16string_view path) {
  platform::BgraImage image;
  EXPECT_EQ(platform::DecodePngFile(path, 512, image), platform::ERROR_SUCCESS);
  return image;
}

const std::uint8_t* Pixel(const platform::BgraImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.pixels[(std::size_t{y} * image.width + x) * 4];
}

AppMetadataRecord SmallRecord() {
  AppMetadataRecord record;
  record.appId = 3;
  record.path = u"C:\\Apps\\small.exe";
  record.sidType = "none";
  return record;
}

class IconCacheTest : public ::testing::Test {
 protected:
  AppInfoMachine machine_;
};

TEST_F(IconCacheTest, BuildsTheSmallSizesAsValidPngs) {
  machine_.Place(u"C:\\Apps\\english.exe", "english.exe");
  AppMetadataRecord record;
  const std::string token = BuildAppIconToken(Item(7, u"C:\\Apps\\english.exe"), record);
  EXPECT_EQ(token, "app:7:1");
  EXPECT_EQ(record.iconRevision, 1);
  std::vector<std::string> files;
  for (std::int32_t size : {16, 24, 48}) {
    files.push_back(machine_.Machine().HostPath(IconCachePath(token, size, false)));
    EXPECT_TRUE(IsUsablePng(IconCachePath(token, size, false))) << size;
  }
  EXPECT_THAT(platform::AskPythonOracle("quillmarrow-platform/tests/png_oracle.py", files),
              ::testing::ElementsAre(::testing::StartsWith("16x16 "), ::testing::StartsWith("24x24 "),
                                     ::testing::StartsWith("48x48 ")));
  // The 48-pixel image has no alpha channel: it is opaque where it has colour.
  EXPECT_EQ(Pixel(Decoded(IconCachePath(token, 48, false)), 24, 24)[3], 255);
  EXPECT_EQ(Pixel(Decoded(IconCachePath(token, 48, false)), 0, 0)[3], 0);
}

TEST_F(IconCacheTest, SmallOnlyIconSitsOnThePlateAt32) {
  machine_.Place(u"C:\\Apps\\small.exe", "small_icon.exe");
  ASSERT_TRUE(EnsureIconPng(SmallRecord(), "app:3:1", 32));
  const platform::BgraImage image = Decoded(IconCachePath("app:3:1", 32, false));
  ASSERT_EQ(image.width, 32u);
  EXPECT_EQ(Pixel(image, 16, 16)[3], 255);      // the icon, centred
  EXPECT_EQ(Pixel(image, 0, 0)[3], 0);          // outside the plate
  EXPECT_GT(Pixel(image, 4, 16)[3], 0);         // the plate around it
  EXPECT_LT(Pixel(image, 4, 16)[3], 80);
  EXPECT_FALSE(EnsureIconPng(SmallRecord(), "default:win32", 32));
}

TEST_F(IconCacheTest, FileWithoutIconsGetsTheDefaultToken) {
  machine_.Place(u"C:\\Apps\\plain.exe", "plain.exe");
  AppMetadataRecord record;
  EXPECT_EQ(BuildAppIconToken(Item(8, u"C:\\Apps\\plain.exe"), record), "default:win32");
  EXPECT_FALSE(IsCachedAppIconToken("app:8:1", 8));
  EXPECT_EQ(BuildAppIconToken(Item(8, u"C:\\Apps\\gone.exe"), record), "default:win32");
}

TEST_F(IconCacheTest, UnusableCacheFilesCountAsMissing) {
  const auto write = [&](std::u16string_view path, std::uint32_t side, std::uint8_t alpha) {
    machine_.Write(path, "");
    ASSERT_EQ(platform::WritePngFile(path, platform::BgraImage{side, side, std::vector<std::uint8_t>(side * side * 4, alpha)}),
              platform::ERROR_SUCCESS);
  };
  write(IconCachePath("app:1:1", 32, true), 32, 200);
  write(IconCachePath("app:1:1", 256, true), 600, 200);
  write(IconCachePath("app:1:1", 16, false), 16, 8);
  EXPECT_TRUE(ReadCachedIconPng("app:1:1", 20, true));   // the 32-pixel plain file
  EXPECT_FALSE(ReadCachedIconPng("app:1:1", 300, true)); // 600 pixels is too large
  EXPECT_FALSE(ReadCachedIconPng("app:1:1", 16, false)); // nearly transparent
}

TEST(IconDataUrlTest, DefaultPicturesAndBase64) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_THAT(DefaultIconDataUrl("default:service"), ::testing::StartsWith("data:image/svg+xml;base64,"));
  EXPECT_NE(DefaultIconDataUrl("default:service"), DefaultIconDataUrl("default:store"));
  EXPECT_EQ(DefaultIconDataUrl("default:unknown"), DefaultIconDataUrl("default:whatever"));
  EXPECT_EQ(PngDataUrl("\x89PNG"), "data:image/png;base64,iVBORw==");
}

}  // namespace
}  // namespace quill
