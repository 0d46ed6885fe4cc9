#include "service_client/frame_codec.h"

#include <array>

#include "ui/frame_header.h"

namespace quill::ui_lib::service_client {
namespace {

IoError DecodeFailure(ui::EnvelopeDecodeError error) {
  switch (error) {
    case ui::EnvelopeDecodeError::StringTruncated:
      return MakeIoError(IoErrorKind::UnexpectedEnd, "string field truncated");
    case ui::EnvelopeDecodeError::VarintOverflow:
      return MakeIoError(IoErrorKind::InvalidData, "varint overflow");
    case ui::EnvelopeDecodeError::UnsupportedWireType:
      return MakeIoError(IoErrorKind::InvalidData, "unsupported protobuf wire type");
    case ui::EnvelopeDecodeError::NotUtf8:
      return MakeIoError(IoErrorKind::InvalidData, "string field is not utf-8");
    case ui::EnvelopeDecodeError::InvalidVarint:
    case ui::EnvelopeDecodeError::None:
      break;
  }
  return MakeIoError(IoErrorKind::InvalidData, "invalid varint");
}

}  // namespace

std::vector<std::uint8_t> encode_envelope(const ui::Envelope& envelope) { return ui::EncodeEnvelope(envelope); }

Result<ui::Envelope, IoError> decode_envelope(std::span<const std::uint8_t> bytes) {
  ui::Envelope envelope;
  const ui::EnvelopeDecodeError error = ui::DecodeEnvelopeChecked(bytes, envelope, ui::UnknownStringFields::MustBeUtf8);
  if (error != ui::EnvelopeDecodeError::None) return Result<ui::Envelope, IoError>::Fail(DecodeFailure(error));
  return Result<ui::Envelope, IoError>::Ok(std::move(envelope));
}

std::optional<IoError> write_frame(ServicePipe& pipe, const ui::Envelope& envelope, std::uint64_t sequence) {
  const std::vector<std::uint8_t> encoded = encode_envelope(envelope);
  if (encoded.size() > ui::kMaxEnvelopeBytes) return MakeIoError(IoErrorKind::InvalidInput, kEnvelopeTooLarge);
  // Header and envelope go out as one buffer.
  std::vector<std::uint8_t> frame(ui::kFrameHeaderSize + encoded.size());
  ui::WriteFrameHeader(ui::MakeFrameHeader(envelope.kind, static_cast<std::uint32_t>(encoded.size()), 0, sequence),
                       std::span<std::uint8_t, ui::kFrameHeaderSize>(frame.data(), ui::kFrameHeaderSize));
  std::copy(encoded.begin(), encoded.end(), frame.begin() + ui::kFrameHeaderSize);
  auto written = pipe_io::write_all(pipe, frame.data(), frame.size());
  if (!written.ok()) return std::move(written.error());
  return std::nullopt;
}

Result<ServiceFrame, IoError> read_frame(ServicePipe& pipe) {
  return read_frame_from([&pipe](std::uint8_t* buffer, std::size_t length) -> std::optional<IoError> {
    auto read = pipe_io::read_exact(pipe, buffer, length);
    if (!read.ok()) return std::move(read.error());
    return std::nullopt;
  });
}

Result<ServiceFrame, IoError> read_frame_from(const ExactReader& read) {
  using Outcome = Result<ServiceFrame, IoError>;
  std::array<std::uint8_t, ui::kFrameHeaderSize> headerBytes{};
  if (std::optional<IoError> error = read(headerBytes.data(), headerBytes.size())) return Outcome::Fail(*error);
  const ui::FrameHeader header = ui::ReadFrameHeader(headerBytes);
  // Checked before anything is allocated for the sizes it announces.
  if (!ui::IsValidFrameHeader(header)) return Outcome::Fail(MakeIoError(IoErrorKind::InvalidData, "invalid frame header"));
  std::vector<std::uint8_t> body(header.protobufSize);
  if (std::optional<IoError> error = read(body.data(), body.size())) return Outcome::Fail(*error);
  auto envelope = decode_envelope(body);
  if (!envelope.ok()) return Outcome::Fail(std::move(envelope.error()));
  if (header.type != envelope.value().kind) {
    return Outcome::Fail(MakeIoError(IoErrorKind::InvalidData, "frame type does not match its envelope"));
  }
  ServiceFrame frame{std::move(envelope.value()), std::vector<std::uint8_t>(header.rawPayloadSize)};
  if (std::optional<IoError> error = read(frame.rawPayload.data(), frame.rawPayload.size())) {
    return Outcome::Fail(*error);
  }
  return Outcome::Ok(std::move(frame));
}

}  // namespace quill::ui_lib::service_client
