#include "platform/host_query.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "platform/host_protocol.h"
#include "platform/unique_fd.h"

namespace quill::platform::host_protocol {
namespace {

constexpr long kAnswerTimeoutSeconds = 5;

}  // namespace

void SetReceiveTimeout(int socket, long seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Win32Error AskHostOnce(const std::string& socketPath, nlohmann::json request, nlohmann::json* reply) {
  Win32Error error = ERROR_SUCCESS;
  const UniqueFd socket(ConnectUnixSocket(socketPath, error));
  if (!socket.IsValid()) return error;
  SetReceiveTimeout(socket.Get(), kAnswerTimeoutSeconds);
  request["id"] = 1;
  if (!WriteFrame(socket.Get(), request)) return ERROR_INVALID_DATA;
  FrameReader reader;
  errno = 0;
  if (!ReadFrame(socket.Get(), reader, *reply)) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
  }
  const auto answered = ReadUint32(*reply, "error");
  if (ReadUint64(*reply, "id") != 1u || !answered) return ERROR_INVALID_DATA;
  return *answered;
}

}  // namespace quill::platform::host_protocol
