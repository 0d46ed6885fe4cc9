// The fixed header in front of every UI pipe frame. A frame is the header,
// then `protobufSize` bytes of encoded envelope, then `rawPayloadSize` bytes
// of raw payload, with nothing between frames.
//
// Layout, little-endian, 32 bytes:
//   0 u32 magic "QLMF"    8 u16 headerSize 32     16 u32 rawPayloadSize
//   4 u16 version 1      10 u16 reserved 0        20 u64 sequence
//   6 u16 type (kind)    12 u32 protobufSize      28 u32 reserved2 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quill::ui {

inline constexpr std::size_t kFrameHeaderSize = 32;
inline constexpr std::uint32_t kMaxEnvelopeBytes = 0x100000;
inline constexpr std::uint32_t kMaxRawPayloadBytes = 0x100000;
// "QLMF" on the wire.
inline constexpr std::uint32_t kFrameMagic = 0x464D4C51;
inline constexpr std::uint16_t kFrameVersion = 1;

struct FrameHeader {
  std::uint32_t magic;
  std::uint16_t version;
  std::uint16_t type;
  std::uint16_t headerSize;
  std::uint16_t reserved;
  std::uint32_t protobufSize;
  std::uint32_t rawPayloadSize;
  std::uint64_t sequence;
  std::uint32_t reserved2;
};

// The header of a frame that carries an envelope of `kind` (type = its low
// 16 bits) with the given sizes; the fixed fields and reserved words filled.
FrameHeader MakeFrameHeader(std::uint32_t kind, std::uint32_t protobufSize, std::uint32_t rawPayloadSize,
                            std::uint64_t sequence);

// The fields as they stand in `bytes`; nothing is checked.
FrameHeader ReadFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes);

// Writes `header` into `bytes` in the wire layout.
void WriteFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderSize> bytes);

// True when magic, version, headerSize and both reserved words hold their
// fixed values and neither size exceeds its limit. `type` and `sequence` are
// left to the reader of the frame. A reader checks this before it allocates
// for the rest of the frame.
bool IsValidFrameHeader(const FrameHeader& header);

}  // namespace quill::ui
