// The frame header's layout and the check a reader makes before it
// allocates for the rest of a frame.
#include "ui/frame_header.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "test_bytes.h"

namespace quill::ui {
namespace {

using testing::Bytes;
using testing::Hex;

FrameHeader ValidHeader() {
  return FrameHeader{.magic = kFrameMagic, .version = 1, .type = 4, .headerSize = 32, .reserved = 0,
                     .protobufSize = 10, .rawPayloadSize = 20, .sequence = 7, .reserved2 = 0};
}

std::vector<std::uint8_t> Written(const FrameHeader& header) {
  std::vector<std::uint8_t> bytes(kFrameHeaderSize);
  WriteFrameHeader(header, std::span<std::uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
  return bytes;
}

FrameHeader Read(const std::vector<std::uint8_t>& bytes) {
  return ReadFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
}

// Every field at its offset, little-endian, distinct byte values so a swap
// or a wrong offset shows.
constexpr const char* kLayoutHex =
    "514c4d46" "0100" "0201" "2000" "0000" "04030201" "08070605" "100f0e0d0c0b0a09" "00000000";

FrameHeader LayoutHeader() {
  return FrameHeader{.magic = kFrameMagic, .version = 1, .type = 0x0102, .headerSize = 32, .reserved = 0,
                     .protobufSize = 0x01020304, .rawPayloadSize = 0x05060708,
                     .sequence = 0x090A0B0C0D0E0F10, .reserved2 = 0};
}

TEST(FrameHeaderLayout, MagicIsQlmfOnTheWire) {
  const std::vector<std::uint8_t> bytes = Written(ValidHeader());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QLMF");
}

TEST(FrameHeaderLayout, WritesEveryFieldAtItsOffset) {
  EXPECT_EQ(Hex(Written(LayoutHeader())), kLayoutHex);
}

TEST(FrameHeaderLayout, ReadsEveryFieldFromItsOffset) {
  const FrameHeader header = Read(Bytes(kLayoutHex));
  EXPECT_EQ(header.magic, kFrameMagic);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.type, 0x0102);
  EXPECT_EQ(header.headerSize, 32);
  EXPECT_EQ(header.reserved, 0);
  EXPECT_EQ(header.protobufSize, 0x01020304u);
  EXPECT_EQ(header.rawPayloadSize, 0x05060708u);
  EXPECT_EQ(header.sequence, 0x090A0B0C0D0E0F10u);
  EXPECT_EQ(header.reserved2, 0u);
}

TEST(FrameHeaderLayout, ReadsReservedWords) {
  const FrameHeader header = Read(Bytes("514c4d46 0100 0000 2000 3412 00000000 00000000 0000000000000000 78563412"));
  EXPECT_EQ(header.reserved, 0x1234);
  EXPECT_EQ(header.reserved2, 0x12345678u);
}

struct HeaderCase {
  const char* name;
  std::function<void(FrameHeader&)> change;
  bool valid;
};

const HeaderCase kHeaderCases[] = {
    {"unchanged", [](FrameHeader&) {}, true},
    {"protobufSize at the limit", [](FrameHeader& h) { h.protobufSize = 0x100000; }, true},
    {"protobufSize above the limit", [](FrameHeader& h) { h.protobufSize = 0x100001; }, false},
    {"protobufSize 0", [](FrameHeader& h) { h.protobufSize = 0; }, true},
    {"rawPayloadSize at the limit", [](FrameHeader& h) { h.rawPayloadSize = 0x100000; }, true},
    {"rawPayloadSize above the limit", [](FrameHeader& h) { h.rawPayloadSize = 0x100001; }, false},
    {"largest sizes", [](FrameHeader& h) { h.protobufSize = h.rawPayloadSize = 0xFFFFFFFF; }, false},
    {"reserved 1", [](FrameHeader& h) { h.reserved = 1; }, false},
    {"reserved2 1", [](FrameHeader& h) { h.reserved2 = 1; }, false},
    {"headerSize 33", [](FrameHeader& h) { h.headerSize = 33; }, false},
    {"headerSize 0", [](FrameHeader& h) { h.headerSize = 0; }, false},
    {"version 2", [](FrameHeader& h) { h.version = 2; }, false},
    {"version 0", [](FrameHeader& h) { h.version = 0; }, false},
    {"magic byte-swapped", [](FrameHeader& h) { h.magic = 0x514C4D46; }, false},
    {"type not checked", [](FrameHeader& h) { h.type = 0xFFFF; }, true},
    {"sequence not checked", [](FrameHeader& h) { h.sequence = ~0ull; }, true},
};

TEST(FrameHeaderCheck, CasesTable) {
  for (const HeaderCase& test : kHeaderCases) {
    SCOPED_TRACE(test.name);
    FrameHeader header = ValidHeader();
    test.change(header);
    EXPECT_EQ(IsValidFrameHeader(header), test.valid);
    // The same through the wire bytes.
    EXPECT_EQ(IsValidFrameHeader(Read(Written(header))), test.valid);
  }
}

}  // namespace
}  // namespace quill::ui
