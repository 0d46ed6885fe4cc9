// Building one complete UI pipe frame for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ui/envelope.h"
#include "ui/frame_header.h"

namespace quill::ui {

// The header, the encoded envelope and `rawPayload`, in one buffer. The
// header's type is the kind's low 16 bits. Throws std::invalid_argument
// "Raw UI payload exceeds the protocol limit" when `rawPayload` is longer
// than kMaxRawPayloadBytes (checked first), and "UI envelope exceeds the
// protocol limit" when the encoded envelope is longer than kMaxEnvelopeBytes.
std::vector<std::uint8_t> BuildFrame(const Envelope& envelope, std::uint64_t sequence,
                                     std::span<const std::uint8_t> rawPayload);

// The header and the encoded envelope of a frame whose raw payload of
// `rawPayloadSize` bytes the caller sends right after them, with the checks
// and texts of BuildFrame.
std::vector<std::uint8_t> BuildFrameHead(const Envelope& envelope, std::uint64_t sequence,
                                         std::size_t rawPayloadSize);

}  // namespace quill::ui
