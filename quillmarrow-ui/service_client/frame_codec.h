// Frames of the service's UI pipe, client side: one frame is the 32-byte
// header, the encoded envelope and an optional raw payload (format and codec
// shared with the service, quillmarrow-common/ui). The client never sends a
// raw payload; it reads the header, checks it before allocating, decodes the
// envelope and reads the raw payload. Both calls block their thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pipe_io/io_error.h"
#include "pipe_io/result.h"
#include "pipe_io/service_pipe.h"
#include "ui/envelope.h"

namespace quill::ui_lib {

// One frame read: the decoded envelope and its raw payload (empty when the
// frame has none). The caller owns both.
struct ServiceFrame {
  ui::Envelope envelope;
  std::vector<std::uint8_t> rawPayload;
};

namespace service_client {

inline constexpr char kEnvelopeTooLarge[] = "service envelope exceeds the protocol limit";

// The envelope's protobuf encoding, fields in number order, zero values left out.
std::vector<std::uint8_t> encode_envelope(const ui::Envelope& envelope);

// Decodes an envelope. Failures (invalid-data unless noted): "invalid
// varint", "varint overflow", "string field truncated" (unexpected-end),
// "unsupported protobuf wire type", "string field is not utf-8" (for every
// length-delimited field, whatever its number).
Result<ui::Envelope, IoError> decode_envelope(std::span<const std::uint8_t> bytes);

// Writes the envelope as one frame with `sequence`, in transfers of at most
// 64 KiB. An envelope that encodes to more than 1 MiB is refused with the
// invalid-input error kEnvelopeTooLarge before anything is written, since
// the service would end the session on its header. Otherwise the first
// transport error.
std::optional<IoError> write_frame(ServicePipe& pipe, const ui::Envelope& envelope, std::uint64_t sequence);

// Reads exactly one frame. "invalid frame header" for a wrong magic,
// version, header size, reserved word or a size above 1 MiB (checked before
// anything is allocated); "frame type does not match its envelope" when the
// header's type differs from the decoded kind (the raw payload is then left
// unread); the decoder's and the transport's errors. After an error the
// pipe's read position is undefined: the caller drops the pipe.
Result<ServiceFrame, IoError> read_frame(ServicePipe& pipe);

// Fills `length` bytes of `buffer` or returns the error: where read_frame_from
// takes its bytes.
using ExactReader = std::function<std::optional<IoError>(std::uint8_t* buffer, std::size_t length)>;

// read_frame over any source of bytes.
Result<ServiceFrame, IoError> read_frame_from(const ExactReader& read);

}  // namespace service_client
}  // namespace quill::ui_lib
