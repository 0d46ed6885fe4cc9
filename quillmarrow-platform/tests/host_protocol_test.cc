#include "platform/host_protocol.h"

#include <gtest/gtest.h>

namespace quill::platform::host_protocol {
namespace {

using nlohmann::json;

std::string Frame(std::uint32_t length, std::string_view payload) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes + std::string(payload);
}

TEST(FrameReaderTest, FramesSurviveAnySplitOfTheStream) {
  const std::string stream = EncodeFrame({{"op", "a"}, {"id", 1}}) + EncodeFrame({{"op", "b"}});
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    FrameReader reader;
    std::vector<std::string> ops;
    json message;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Append(std::string_view(stream).substr(at, piece));
      while (reader.Next(message) == FrameReader::Result::Frame) {
        ops.push_back(message["op"].get<std::string>());
      }
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"a", "b"})) << piece;
  }
}

TEST(FrameReaderTest, BadFramesStickWithoutAllocatingTheirLength) {
  const std::pair<const char*, std::string> cases[] = {
      {"zero length", Frame(0, "")},
      {"too long", Frame(kMaxFrameSize + 1, "")},
      {"not JSON", Frame(3, "{x}")},
      {"not an object", Frame(2, "[]")},
  };
  for (const auto& [what, bytes] : cases) {
    FrameReader reader;
    reader.Append(bytes);
    json message;
    EXPECT_EQ(reader.Next(message), FrameReader::Result::Bad) << what;
    reader.Append(EncodeFrame({{"op", "later"}}));
    EXPECT_EQ(reader.Next(message), FrameReader::Result::Bad) << what;
  }
  FrameReader partial;
  partial.Append(Frame(kMaxFrameSize, "{"));
  json message;
  EXPECT_EQ(partial.Next(message), FrameReader::Result::NeedMore);
}

TEST(HostProtocolTest, FieldsRoundTripAndRejectWrongTypes) {
  const ServiceStatus status{0x10, 4, 0x45, 0, 0, 0, 0};
  EXPECT_EQ(StatusFromJson(StatusToJson(status)), status);
  json incomplete = StatusToJson(status);
  incomplete.erase("waitHint");
  EXPECT_FALSE(StatusFromJson(incomplete));
  EXPECT_FALSE(ReadUint32(json{{"n", -1}}, "n"));
  EXPECT_FALSE(ReadUint32(json{{"n", 4294967296ull}}, "n"));
  EXPECT_FALSE(ReadName(json{{"name", "\xff"}}, "name"));
  EXPECT_EQ(ReadName(json{{"name", "quillsvc"}}, "name"), u"quillsvc");
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff};
  EXPECT_EQ(BytesToHex(bytes), "00abff");
  EXPECT_EQ(BytesFromHex("00ABff"), bytes);
  EXPECT_FALSE(BytesFromHex("abc"));
  EXPECT_FALSE(BytesFromHex("zz"));
}

}  // namespace
}  // namespace quill::platform::host_protocol
