#include "ui/frame.h"

#include <algorithm>
#include <stdexcept>

namespace quill::ui {

std::vector<std::uint8_t> BuildFrame(const Envelope& envelope, std::uint64_t sequence,
                                     std::span<const std::uint8_t> rawPayload) {
  // The payload is checked before the envelope is encoded, so an oversized
  // payload costs no encoding.
  if (rawPayload.size() > kMaxRawPayloadBytes) {
    throw std::invalid_argument("Raw UI payload exceeds the protocol limit");
  }
  const std::vector<std::uint8_t> encoded = EncodeEnvelope(envelope);
  if (encoded.size() > kMaxEnvelopeBytes) {
    throw std::invalid_argument("UI envelope exceeds the protocol limit");
  }
  const FrameHeader header{
      .magic = kFrameMagic,
      .version = kFrameVersion,
      .type = static_cast<std::uint16_t>(envelope.kind),
      .headerSize = kFrameHeaderSize,
      .reserved = 0,
      .protobufSize = static_cast<std::uint32_t>(encoded.size()),
      .rawPayloadSize = static_cast<std::uint32_t>(rawPayload.size()),
      .sequence = sequence,
      .reserved2 = 0,
  };
  std::vector<std::uint8_t> frame(kFrameHeaderSize + encoded.size() + rawPayload.size());
  WriteFrameHeader(header, std::span<std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
  auto tail = frame.begin() + kFrameHeaderSize;
  tail = std::copy(encoded.begin(), encoded.end(), tail);
  std::copy(rawPayload.begin(), rawPayload.end(), tail);
  return frame;
}

}  // namespace quill::ui
