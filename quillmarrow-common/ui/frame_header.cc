#include "ui/frame_header.h"

namespace quill::ui {
namespace {

template <typename Value>
Value ReadLittleEndian(std::span<const std::uint8_t, kFrameHeaderSize> bytes, std::size_t offset) {
  Value value = 0;
  for (std::size_t index = 0; index < sizeof(Value); ++index) {
    value |= static_cast<Value>(static_cast<Value>(bytes[offset + index]) << (8 * index));
  }
  return value;
}

template <typename Value>
void WriteLittleEndian(std::span<std::uint8_t, kFrameHeaderSize> bytes, std::size_t offset, Value value) {
  for (std::size_t index = 0; index < sizeof(Value); ++index) {
    bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
}

}  // namespace

FrameHeader MakeFrameHeader(std::uint32_t kind, std::uint32_t protobufSize, std::uint32_t rawPayloadSize,
                            std::uint64_t sequence) {
  return FrameHeader{
      .magic = kFrameMagic,
      .version = kFrameVersion,
      .type = static_cast<std::uint16_t>(kind),
      .headerSize = kFrameHeaderSize,
      .reserved = 0,
      .protobufSize = protobufSize,
      .rawPayloadSize = rawPayloadSize,
      .sequence = sequence,
      .reserved2 = 0,
  };
}

FrameHeader ReadFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
  return FrameHeader{
      .magic = ReadLittleEndian<std::uint32_t>(bytes, 0),
      .version = ReadLittleEndian<std::uint16_t>(bytes, 4),
      .type = ReadLittleEndian<std::uint16_t>(bytes, 6),
      .headerSize = ReadLittleEndian<std::uint16_t>(bytes, 8),
      .reserved = ReadLittleEndian<std::uint16_t>(bytes, 10),
      .protobufSize = ReadLittleEndian<std::uint32_t>(bytes, 12),
      .rawPayloadSize = ReadLittleEndian<std::uint32_t>(bytes, 16),
      .sequence = ReadLittleEndian<std::uint64_t>(bytes, 20),
      .reserved2 = ReadLittleEndian<std::uint32_t>(bytes, 28),
  };
}

void WriteFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderSize> bytes) {
  WriteLittleEndian(bytes, 0, header.magic);
  WriteLittleEndian(bytes, 4, header.version);
  WriteLittleEndian(bytes, 6, header.type);
  WriteLittleEndian(bytes, 8, header.headerSize);
  WriteLittleEndian(bytes, 10, header.reserved);
  WriteLittleEndian(bytes, 12, header.protobufSize);
  WriteLittleEndian(bytes, 16, header.rawPayloadSize);
  WriteLittleEndian(bytes, 20, header.sequence);
  WriteLittleEndian(bytes, 28, header.reserved2);
}

bool IsValidFrameHeader(const FrameHeader& header) {
  return header.magic == kFrameMagic && header.version == kFrameVersion && header.headerSize == kFrameHeaderSize &&
         header.reserved == 0 && header.protobufSize <= kMaxEnvelopeBytes &&
         header.rawPayloadSize <= kMaxRawPayloadBytes && header.reserved2 == 0;
}

}  // namespace quill::ui
