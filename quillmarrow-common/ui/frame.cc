#include "ui/frame.h"

#include <algorithm>
#include <stdexcept>

namespace quill::ui {

std::vector<std::uint8_t> BuildFrameHead(const Envelope& envelope, std::uint64_t sequence,
                                         std::size_t rawPayloadSize) {
  // The payload is checked before the envelope is encoded, so an oversized
  // payload costs no encoding.
  if (rawPayloadSize > kMaxRawPayloadBytes) {
    throw std::invalid_argument("Raw UI payload exceeds the protocol limit");
  }
  const std::vector<std::uint8_t> encoded = EncodeEnvelope(envelope);
  if (encoded.size() > kMaxEnvelopeBytes) {
    throw std::invalid_argument("UI envelope exceeds the protocol limit");
  }
  const FrameHeader header = MakeFrameHeader(envelope.kind, static_cast<std::uint32_t>(encoded.size()),
                                             static_cast<std::uint32_t>(rawPayloadSize), sequence);
  std::vector<std::uint8_t> head(kFrameHeaderSize);
  WriteFrameHeader(header, std::span<std::uint8_t, kFrameHeaderSize>(head.data(), kFrameHeaderSize));
  head.insert(head.end(), encoded.begin(), encoded.end());
  return head;
}

std::vector<std::uint8_t> BuildFrame(const Envelope& envelope, std::uint64_t sequence,
                                     std::span<const std::uint8_t> rawPayload) {
  std::vector<std::uint8_t> frame = BuildFrameHead(envelope, sequence, rawPayload.size());
  // Appended rather than zero-filled first: a payload is up to 1 MiB.
  frame.reserve(frame.size() + rawPayload.size());
  frame.insert(frame.end(), rawPayload.begin(), rawPayload.end());
  return frame;
}

}  // namespace quill::ui
