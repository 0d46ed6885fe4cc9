// The frames on quillhost's Unix socket (format: host_protocol.md): a 4-byte
// little-endian length and that many bytes of one UTF-8 JSON object. Shared
// by the platform's client side, quillhost and the tests' control client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "platform/service_control.h"
#include "platform/status.h"

namespace quill::platform::host_protocol {

inline constexpr std::size_t kLengthSize = 4;
// Larger frames are a protocol error; the reader refuses them before it
// allocates anything.
inline constexpr std::uint32_t kMaxFrameSize = 1u << 20;
// The most bytes of device I/O data one frame carries (as hex, well inside
// kMaxFrameSize); longer output travels in several frames, longer input is
// refused.
inline constexpr std::size_t kDeviceChunkSize = 256u << 10;

// The length prefix and the payload of one frame.
std::string EncodeFrame(const nlohmann::json& message);
// Whether an encoded frame is within kMaxFrameSize, so a reader takes it.
bool FitsFrame(std::string_view frame);
// The frame of `reply`; when that would pass kMaxFrameSize, the frame of an
// ERROR_INSUFFICIENT_BUFFER reply with the same "id" instead.
std::string EncodeReplyFrame(const nlohmann::json& reply);

// Cuts frames out of a byte stream that arrives in pieces of any size. It
// holds no more than one partial frame plus the bytes of the last Append.
class FrameReader {
 public:
  enum class Result { NeedMore, Frame, Bad };

  void Append(std::string_view bytes);
  // Frame: `message` holds the next object. Bad: the length is 0 or above
  // kMaxFrameSize, or the payload is not one JSON object; the stream cannot
  // be resynchronised and the peer must be disconnected. Stays Bad.
  Result Next(nlohmann::json& message);

 private:
  // An emptied buffer larger than this is released rather than kept.
  static constexpr std::size_t kRetainedCapacity = 64u << 10;

  std::string buffer_;
  std::size_t offset_ = 0;
  bool bad_ = false;
};

// Blocking frame I/O on a connected stream socket (not owned). Each returns
// false on a closed or broken socket or a bad frame; WriteFrame sends
// nothing and returns false for a message that does not fit one frame.
bool WriteFrame(int socket, const nlohmann::json& message);
// Sends a frame that EncodeFrame made.
bool WriteEncodedFrame(int socket, std::string_view frame);
bool ReadFrame(int socket, FrameReader& reader, nlohmann::json& message);
// As ReadFrame, and false also when the frame is not complete by `deadline`,
// however the bytes trickle in.
bool ReadFrameBefore(int socket, FrameReader& reader, nlohmann::json& message,
                     std::chrono::steady_clock::time_point deadline);

// Field helpers. Names travel as UTF-8; a name that is not valid UTF-8 or
// not a string reads as nothing.
std::optional<std::u16string> ReadName(const nlohmann::json& message, const char* key);
std::optional<std::uint32_t> ReadUint32(const nlohmann::json& message, const char* key);
std::optional<std::uint64_t> ReadUint64(const nlohmann::json& message, const char* key);
nlohmann::json StatusToJson(const ServiceStatus& status);
std::optional<ServiceStatus> StatusFromJson(const nlohmann::json& value);
// Byte fields travel as hex.
using platform::BytesFromHex;
using platform::BytesToHex;

// Connects a stream socket to a Unix socket path: the socket, or -1 with the
// Win32 error (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when nothing listens or
// the path is too long).
int ConnectUnixSocket(const std::string& path, Win32Error& error);
// The machine's socket path from QUILL_HOST_SOCKET; empty when unset.
std::string HostSocketPathFromEnvironment();
void CloseSocket(int socket);
// Wakes a thread blocked reading the socket (shutdown of both directions).
void ShutdownSocket(int socket);

}  // namespace quill::platform::host_protocol
