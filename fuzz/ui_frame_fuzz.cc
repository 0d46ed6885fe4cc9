// A UI pipe frame from a hostile peer: the header check, then the envelope
// decode. A decoded envelope holds valid UTF-8 and survives a re-encode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "ui/envelope.h"
#include "ui/frame_header.h"
#include "ui/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::ui;
  using quill::fuzz::Check;
  if (size < kFrameHeaderSize) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const FrameHeader header = ReadFrameHeader(bytes.first<kFrameHeaderSize>());
  std::span<const std::uint8_t> body = bytes.subspan(kFrameHeaderSize);
  // A valid header bounds the envelope as a reader would; an invalid one
  // still lets the decoder meet the bytes.
  if (IsValidFrameHeader(header)) {
    Check(header.protobufSize <= kMaxEnvelopeBytes && header.rawPayloadSize <= kMaxRawPayloadBytes);
    body = body.first(std::min<std::size_t>(body.size(), header.protobufSize));
  }
  Envelope envelope;
  if (!DecodeEnvelope(body, envelope)) return 0;
  Check(IsValidUtf8(envelope.requestId) && IsValidUtf8(envelope.method) && IsValidUtf8(envelope.message) &&
        IsValidUtf8(envelope.clientName));
  const std::vector<std::uint8_t> encoded = EncodeEnvelope(envelope);
  Check(encoded.size() <= body.size());
  Envelope again;
  Check(DecodeEnvelope(encoded, again) && again == envelope);
  return 0;
}
