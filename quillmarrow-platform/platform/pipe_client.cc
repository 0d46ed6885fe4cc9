// The client's side of named pipes: OpenPipe and WaitNamedPipe.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/named_pipe.h"
#include "platform/pipe_end.h"
#include "platform/pipe_handshake.h"
#include "platform/pipe_name_owner.h"
#include "platform/pipe_name_watch.h"
#include "platform/pipe_names.h"

namespace quill::platform {

namespace {

constexpr std::uint32_t kDefaultWaitMs = 50;

Win32Error ResolveForClient(std::u16string_view name, PipePaths* paths) {
  const Win32Error error = ResolvePipeName(name, paths);
  return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
}

// The name's owner holds its lock exactly while it has instances; a socket
// file without one is a leftover of an owner that died, and an owner
// without a socket file has not bound it yet.
bool NameExists(const PipePaths& paths) { return PipeNameHasOwner(paths.lock); }

Win32Error ConnectFailure(int error, const PipePaths& paths) {
  switch (error) {
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ECONNREFUSED:
      return NameExists(paths) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    default:
      return ERROR_PIPE_BUSY;  // EAGAIN: the name's queue is full
  }
}

// Where the wait stands now: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or
// ERROR_IO_PENDING while instances exist and none waits.
Win32Error WaitState(const PipePaths& paths) {
  if (!NameExists(paths)) return ERROR_FILE_NOT_FOUND;
  struct stat status{};
  const bool waiting = ::lstat(paths.socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
                       (status.st_mode & kPipeWaitingModeBit) != 0;
  return waiting ? ERROR_SUCCESS : ERROR_IO_PENDING;
}

}  // namespace

Win32Error OpenPipe(std::u16string_view name, std::uint32_t desiredAccess, std::uint32_t /*flagsAndAttributes*/,
                    PipeHandle* pipe) {
  pipe->Close();
  PipePaths paths;
  if (const Win32Error error = ResolveForClient(name, &paths); error != ERROR_SUCCESS) return error;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) return ERROR_NO_SYSTEM_RESOURCES;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, paths.socket.c_str(), paths.socket.size() + 1);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return ConnectFailure(errno, paths);
  }
  if (const Win32Error answer = RequestPipeAccess(socket.Get(), desiredAccess); answer != ERROR_SUCCESS) {
    return answer;
  }
  ucred server{};
  socklen_t length = sizeof server;
  if (::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) return ERROR_PIPE_BUSY;
  *pipe = PipeHandle(PipeEnd::Client(std::move(socket), static_cast<std::uint32_t>(server.pid)));
  return ERROR_SUCCESS;
}

Win32Error WaitNamedPipe(std::u16string_view name, std::uint32_t timeoutMs) {
  PipePaths paths;
  if (const Win32Error error = ResolveForClient(name, &paths); error != ERROR_SUCCESS) return error;
  const std::uint32_t waitMs = timeoutMs == 0 ? kDefaultWaitMs : timeoutMs;
  const auto deadline = waitMs == NMPWAIT_WAIT_FOREVER
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  if (const Win32Error state = WaitState(paths); state != ERROR_IO_PENDING) return state;
  // Watching first, then looking again: a change after the look wakes the wait.
  PipeNameWatch watch(paths);
  if (!watch.IsValid()) return ERROR_NO_SYSTEM_RESOURCES;
  for (;;) {
    if (const Win32Error state = WaitState(paths); state != ERROR_IO_PENDING) return state;
    if (!watch.WaitForChange(deadline)) return ERROR_SEM_TIMEOUT;
  }
}

}  // namespace quill::platform
