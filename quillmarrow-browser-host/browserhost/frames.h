// The length-prefixed frame of both wires: a 32-bit little-endian byte count
// of 1 to 1048576, then that many bytes of UTF-8 JSON. Every read or write
// call moves at most 65536 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browserhost/byte_stream.h"
#include "browserhost/host_log.h"

namespace quill::browserhost {

inline constexpr std::uint32_t kMaxFrameBytes = 1048576;
inline constexpr std::uint32_t kMaxCallBytes = 65536;

// One native message from the browser. Nothing when the input ends (also
// within the header; no log line), when the length is outside 1..1 MiB or
// the payload ends early (a warning each). The stream cannot be resynchronised
// after either, so no message ends the host's loop.
std::optional<std::string> ReadNativeMessage(ByteStream& input, HostLog& log);

// The service's reply frame on the pipe; nothing on any failure.
std::optional<std::string> ReadPipeReply(ByteStream& pipe);

// Header and payload; false when the text exceeds 1 MiB (nothing written) or
// a call fails or writes nothing. An empty text writes the header alone.
bool WriteLengthPrefixed(ByteStream& output, std::string_view text);

}  // namespace quill::browserhost
