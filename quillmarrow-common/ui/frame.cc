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
  const FrameHeader header = MakeFrameHeader(envelope.kind, static_cast<std::uint32_t>(encoded.size()),
                                             static_cast<std::uint32_t>(rawPayload.size()), sequence);
  std::vector<std::uint8_t> frame(kFrameHeaderSize + encoded.size() + rawPayload.size());
  WriteFrameHeader(header, std::span<std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
  auto tail = frame.begin() + kFrameHeaderSize;
  tail = std::copy(encoded.begin(), encoded.end(), tail);
  std::copy(rawPayload.begin(), rawPayload.end(), tail);
  return frame;
}

}  // namespace quill::ui
