#include "platform/host_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace quill::platform::host_protocol {

std::string EncodeFrame(const nlohmann::json& message) {
  const std::string payload = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string frame(kLengthSize, '\0');
  for (std::size_t i = 0; i < kLengthSize; ++i) {
    frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return frame + payload;
}

void FrameReader::Append(std::string_view bytes) {
  // Drop what earlier frames consumed before the buffer grows, so it holds
  // at most one partial frame and the new bytes.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  // A large frame's room is given back once nothing waits in it.
  if (buffer_.empty() && buffer_.capacity() > kRetainedCapacity) std::string().swap(buffer_);
  buffer_.append(bytes);
}

FrameReader::Result FrameReader::Next(nlohmann::json& message) {
  if (bad_) return Result::Bad;
  const std::size_t available = buffer_.size() - offset_;
  if (available < kLengthSize) return Result::NeedMore;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kLengthSize; ++i) {
    length |= std::uint32_t{static_cast<unsigned char>(buffer_[offset_ + i])} << (8 * i);
  }
  if (length == 0 || length > kMaxFrameSize) {
    bad_ = true;
    return Result::Bad;
  }
  if (available - kLengthSize < length) return Result::NeedMore;
  const std::string_view payload(buffer_.data() + offset_ + kLengthSize, length);
  offset_ += kLengthSize + length;
  message = nlohmann::json::parse(payload, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    bad_ = true;
    return Result::Bad;
  }
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Result::Frame;
}

bool FitsFrame(std::string_view frame) { return frame.size() <= kLengthSize + kMaxFrameSize; }

std::string EncodeReplyFrame(const nlohmann::json& reply) {
  std::string frame = EncodeFrame(reply);
  if (FitsFrame(frame)) return frame;
  return EncodeFrame({{"id", reply.value("id", nlohmann::json())}, {"error", ERROR_INSUFFICIENT_BUFFER}});
}

bool WriteFrame(int socket, const nlohmann::json& message) {
  const std::string frame = EncodeFrame(message);
  return FitsFrame(frame) && WriteEncodedFrame(socket, frame);
}

bool WriteEncodedFrame(int socket, std::string_view frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until `socket` has bytes or an end to read; false when `deadline`
// passes first. Bytes that arrived in time are taken also when the reader
// comes to them late.
bool WaitReadable(int socket, SteadyClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd ready{socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
    if (polled > 0) return true;
    if (polled == 0) return false;
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

// Cuts the next frame out of what `reader` holds and what arrives; a set
// `deadline` bounds the whole wait.
bool ReadFrameUntil(int socket, FrameReader& reader, nlohmann::json& message,
                    std::optional<SteadyClock::time_point> deadline) {
  for (;;) {
    switch (reader.Next(message)) {
      case FrameReader::Result::Frame:
        return true;
      case FrameReader::Result::Bad:
        return false;
      case FrameReader::Result::NeedMore:
        break;
    }
    if (deadline && !WaitReadable(socket, *deadline)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, deadline ? MSG_DONTWAIT : 0);
    // Without a deadline EAGAIN is the socket's own receive time-out, which
    // ends the read.
    if (n < 0 && (errno == EINTR || (deadline && errno == EAGAIN))) continue;
    if (n <= 0) return false;
    reader.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
}

}  // namespace

bool ReadFrame(int socket, FrameReader& reader, nlohmann::json& message) {
  return ReadFrameUntil(socket, reader, message, std::nullopt);
}

bool ReadFrameBefore(int socket, FrameReader& reader, nlohmann::json& message, SteadyClock::time_point deadline) {
  return ReadFrameUntil(socket, reader, message, deadline);
}

std::optional<std::u16string> ReadName(const nlohmann::json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return Utf8ToUtf16Strict(it->get_ref<const std::string&>());
}

std::optional<std::uint32_t> ReadUint32(const nlohmann::json& message, const char* key) {
  const auto value = ReadUint64(message, key);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> ReadUint64(const nlohmann::json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

nlohmann::json StatusToJson(const ServiceStatus& status) {
  return {{"serviceType", status.serviceType},
          {"currentState", status.currentState},
          {"controlsAccepted", status.controlsAccepted},
          {"win32ExitCode", status.win32ExitCode},
          {"serviceSpecificExitCode", status.serviceSpecificExitCode},
          {"checkPoint", status.checkPoint},
          {"waitHint", status.waitHint}};
}

std::optional<ServiceStatus> StatusFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ServiceStatus status;
  const std::pair<const char*, std::uint32_t*> fields[] = {
      {"serviceType", &status.serviceType},
      {"currentState", &status.currentState},
      {"controlsAccepted", &status.controlsAccepted},
      {"win32ExitCode", &status.win32ExitCode},
      {"serviceSpecificExitCode", &status.serviceSpecificExitCode},
      {"checkPoint", &status.checkPoint},
      {"waitHint", &status.waitHint}};
  for (const auto& [key, field] : fields) {
    const auto read = ReadUint32(value, key);
    if (!read) return std::nullopt;
    *field = *read;
  }
  return status;
}

std::string HostSocketPathFromEnvironment() {
  const char* path = std::getenv(std::string(kHostSocketVariable).c_str());
  return path != nullptr ? path : "";
}

int ConnectUnixSocket(const std::string& path, Win32Error& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ERROR_NO_SYSTEM_RESOURCES;
    return -1;
  }
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    ::close(fd);
    error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    return -1;
  }
  error = ERROR_SUCCESS;
  return fd;
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

void ShutdownSocket(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace quill::platform::host_protocol
