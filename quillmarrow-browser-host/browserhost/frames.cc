#include "browserhost/frames.h"

#include <algorithm>

namespace quill::browserhost {
namespace {

enum class Fill { Full, Ended };

// Fills `buffer` with calls of at most kMaxCallBytes; Ended when a call fails
// or returns nothing first.
Fill ReadExactly(ByteStream& stream, char* buffer, std::uint32_t length) {
  std::uint32_t done = 0;
  while (done < length) {
    std::uint32_t got = 0;
    const std::uint32_t ask = std::min(length - done, kMaxCallBytes);
    if (!stream.Read(buffer + done, ask, got) || got == 0) return Fill::Ended;
    done += got;
  }
  return Fill::Full;
}

bool WriteExactly(ByteStream& stream, const char* buffer, std::uint32_t length) {
  std::uint32_t done = 0;
  while (done < length) {
    std::uint32_t wrote = 0;
    const std::uint32_t give = std::min(length - done, kMaxCallBytes);
    if (!stream.Write(buffer + done, give, wrote) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

enum class FrameFailure { None, EndOfInput, BadLength, ShortPayload };

FrameFailure ReadFrame(ByteStream& stream, std::string& payload) {
  unsigned char header[4];
  if (ReadExactly(stream, reinterpret_cast<char*>(header), 4) != Fill::Full) return FrameFailure::EndOfInput;
  const std::uint32_t length =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length == 0 || length > kMaxFrameBytes) return FrameFailure::BadLength;
  payload.resize(length);
  if (ReadExactly(stream, payload.data(), length) != Fill::Full) return FrameFailure::ShortPayload;
  return FrameFailure::None;
}

}  // namespace

std::optional<std::string> ReadNativeMessage(ByteStream& input, HostLog& log) {
  std::string payload;
  switch (ReadFrame(input, payload)) {
    case FrameFailure::None: return payload;
    case FrameFailure::EndOfInput: return std::nullopt;
    case FrameFailure::BadLength:
      log.Write(HostLogLevel::Warning, "native message rejected because the payload size is invalid");
      return std::nullopt;
    case FrameFailure::ShortPayload:
      log.Write(HostLogLevel::Warning, "native message ended before the full payload was read");
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> ReadPipeReply(ByteStream& pipe) {
  std::string payload;
  if (ReadFrame(pipe, payload) != FrameFailure::None) return std::nullopt;
  return payload;
}

bool WriteLengthPrefixed(ByteStream& output, std::string_view text) {
  if (text.size() > kMaxFrameBytes) return false;
  const auto length = static_cast<std::uint32_t>(text.size());
  const char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                          static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24)};
  return WriteExactly(output, header, 4) && WriteExactly(output, text.data(), length);
}

}  // namespace quill::browserhost
