#include "platform/host_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
  // Drop what earlier frames consumed before the buffer grows.
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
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

bool WriteFrame(int socket, const nlohmann::json& message) { return WriteEncodedFrame(socket, EncodeFrame(message)); }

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

bool ReadFrame(int socket, FrameReader& reader, nlohmann::json& message) {
  for (;;) {
    switch (reader.Next(message)) {
      case FrameReader::Result::Frame:
        return true;
      case FrameReader::Result::Bad:
        return false;
      case FrameReader::Result::NeedMore:
        break;
    }
    char chunk[4096];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reader.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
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

std::string BytesToHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

std::optional<std::vector<std::uint8_t>> BytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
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
