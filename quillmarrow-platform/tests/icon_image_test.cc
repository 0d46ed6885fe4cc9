#include "platform/icon_image.h"

#include <chrono>
#include <string>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe_fixture_files.h"
#include "platform/png_image.h"
#include "platform/python_oracle.h"
#include "platform/test_machine.h"

namespace quill::platform {
namespace {

using testing::PeFixturePath;
using testing::ReadPeFixture;

// make_icon.py's disc colour of a size, as blue, green, red.
std::array<std::uint8_t, 3> DiscColour(std::uint32_t size) {
  return {static_cast<std::uint8_t>((size * 7) % 256), static_cast<std::uint8_t>((size * 3 + 80) % 256),
          static_cast<std::uint8_t>((200 - size) % 256)};
}

const std::uint8_t* Pixel(const BgraImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.pixels[(std::size_t{y} * image.width + x) * 4];
}

class IconImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeFolder(u"C:\\Apps");
    machine_.WriteFile(u"C:\\Apps\\english.exe", ReadPeFixture("english.exe"));
    machine_.WriteFile(u"C:\\Apps\\plain.exe", ReadPeFixture("plain.exe"));
    machine_.WriteFile(u"C:\\Apps\\app.ico", ReadPeFixture("app.ico"));
  }
  TestMachine machine_;
};

TEST_F(IconImageTest, PicksTheImageThatSuitsEachSize) {
  struct Case {
    std::uint32_t size;
    std::uint32_t expectedSide;
    bool hasAlpha;
  };
  for (const Case c : {Case{16, 16, true}, Case{24, 32, true}, Case{32, 32, true}, Case{48, 48, false},
                       Case{64, 256, true}, Case{300, 256, true}}) {
    for (std::u16string_view path : {u"C:\\Apps\\english.exe", u"C:\\Apps\\app.ico"}) {
      Icon icon;
      ASSERT_EQ(ExtractFileIcon(path, 0, c.size, icon), ERROR_SUCCESS) << c.size;
      EXPECT_EQ(icon.image.width, c.expectedSide) << c.size;
      EXPECT_EQ(icon.hasAlpha, c.hasAlpha) << c.size;
      const std::uint8_t* centre = Pixel(icon.image, c.expectedSide / 2, c.expectedSide / 2);
      const auto colour = DiscColour(c.expectedSide);
      EXPECT_EQ((std::array<std::uint8_t, 4>{centre[0], centre[1], centre[2], centre[3]}),
                (std::array<std::uint8_t, 4>{colour[0], colour[1], colour[2], 255}))
          << c.size;
      EXPECT_EQ(Pixel(icon.image, 0, 0)[3], 0) << "corner is transparent";
    }
  }
}

TEST_F(IconImageTest, FileWithoutIconsHasNone) {
  Icon icon;
  EXPECT_EQ(ExtractFileIcon(u"C:\\Apps\\plain.exe", 0, 32, icon), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(ExtractFileIcon(u"C:\\Apps\\english.exe", 1, 32, icon), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(ExtractFileIcon(u"C:\\Apps\\missing.exe", 0, 32, icon), ERROR_FILE_NOT_FOUND);
}

TEST_F(IconImageTest, DrawingAnIconWithoutAlphaLeavesAlphaZero) {
  Icon icon;
  ASSERT_EQ(ExtractFileIcon(u"C:\\Apps\\english.exe", 0, 48, icon), ERROR_SUCCESS);
  const BgraImage drawn = DrawIcon(icon, 48);
  EXPECT_EQ(Pixel(drawn, 24, 24)[3], 0);
  EXPECT_EQ(Pixel(drawn, 24, 24)[2], DiscColour(48)[2]);
  EXPECT_EQ(Pixel(drawn, 0, 0)[2], 0);
}

TEST_F(IconImageTest, EncodedIconIsAValidPngForPythonAndLibpng) {
  Icon icon;
  ASSERT_EQ(ExtractFileIcon(u"C:\\Apps\\english.exe", 0, 32, icon), ERROR_SUCCESS);
  const BgraImage drawn = DrawIcon(icon, 32);
  ASSERT_EQ(WritePngFile(u"C:\\Apps\\icon.png", drawn), ERROR_SUCCESS);
  const std::vector<std::string> verdict =
      AskPythonOracle("quillmarrow-platform/tests/png_oracle.py", {machine_.HostPath(u"C:\\Apps\\icon.png")});
  EXPECT_THAT(verdict, ::testing::ElementsAre("32x32 00000000"));
  BgraImage decoded;
  ASSERT_EQ(DecodePngFile(u"C:\\Apps\\icon.png", 512, decoded), ERROR_SUCCESS);
  EXPECT_EQ(decoded.width, 32u);
  const auto colour = DiscColour(32);
  EXPECT_EQ(Pixel(decoded, 16, 16)[0], colour[0]);
  EXPECT_EQ(Pixel(decoded, 16, 16)[3], 255);
}

std::string Chunk(const char* kind, const std::string& body) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(body.size() >> shift));
  std::string crcInput = std::string(kind, 4) + body;
  chunk += crcInput;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(crcInput.data()), static_cast<uInt>(crcInput.size()));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(crc >> shift));
  return chunk;
}

// A small file claiming a 60000 x 60000 image that inflates without end.
std::string PngBomb() {
  std::string header;
  for (std::uint32_t v : {60000u, 60000u}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
  }
  header += std::string("\x08\x06\x00\x00\x00", 5);
  const std::string zeros(16 * 1024 * 1024, '\0');
  uLongf size = compressBound(zeros.size());
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  compressed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", compressed) + Chunk("IEND", "");
}

TEST(PngImageTest, RefusesBombsAndDamage) {
  BgraImage image;
  EXPECT_EQ(DecodePng(PngBomb(), 1024, image), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(DecodePng("not a png", 1024, image), ERROR_INVALID_DATA);
  BgraImage small{2, 1, {1, 2, 3, 255, 0, 0, 0, 0}};
  std::string png;
  ASSERT_EQ(EncodePng(small, png), ERROR_SUCCESS);
  EXPECT_EQ(DecodePng(png.substr(0, png.size() - 20), 1024, image), ERROR_INVALID_DATA);
  EXPECT_EQ(DecodePng(png, 1, image), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(EncodePng(BgraImage{2, 2, {0}}, png), ERROR_INVALID_PARAMETER);
}

TEST(PngImageTest, FantScalingAveragesCoveredPixels) {
  BgraImage source{2, 2, {0, 0, 0, 255, 100, 0, 0, 255, 0, 0, 0, 255, 100, 0, 0, 255}};
  const BgraImage scaled = ScaleFant(source, 1, 1);
  EXPECT_EQ(scaled.pixels, (std::vector<std::uint8_t>{50, 0, 0, 255}));
}

std::string IcoHeader(std::uint16_t count) { return std::string("\0\0\1\0", 4) + std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)}; }

std::string IcoEntry(std::uint32_t bytes, std::uint32_t offset) {
  std::string entry("\x20\x20\x00\x00\x01\x00\x20\x00", 8);
  for (std::uint32_t v : {bytes, offset}) {
    for (int shift = 0; shift < 32; shift += 8) entry.push_back(static_cast<char>(v >> shift));
  }
  return entry;
}

TEST(IconFileTest, AbsurdDirectoriesGiveNoIcon) {
  TestMachine machine;
  std::string hugeDib(40, '\0');
  hugeDib[0] = 40;
  hugeDib[4] = hugeDib[5] = hugeDib[6] = 0x7F;  // width ~ 8 million
  hugeDib[8] = 0x40;
  hugeDib[14] = 32;
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"count beyond the file", IcoHeader(65535)},
      {"entry past the end", IcoHeader(1) + IcoEntry(0xFFFFFFFF, 22)},
      {"offset past the end", IcoHeader(1) + IcoEntry(40, 0x7FFFFFFF)},
      {"absurd image size", IcoHeader(1) + IcoEntry(40, 22) + hugeDib},
      {"not an icon", "hello"},
  };
  for (const auto& c : cases) {
    machine.WriteFile(u"C:\\bad.ico", c.file);
    Icon icon;
    EXPECT_EQ(ExtractFileIcon(u"C:\\bad.ico", 0, 32, icon), ERROR_RESOURCE_TYPE_NOT_FOUND) << c.name;
  }
}

}  // namespace
}  // namespace quill::platform
