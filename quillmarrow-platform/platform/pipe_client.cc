// The client's side of named pipes: OpenPipe and WaitNamedPipe.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/pipe_end.h"
#include "platform/pipe_handshake.h"
#include "platform/pipe_name_owner.h"
#include "platform/pipe_names.h"

namespace quill::platform {

namespace {

constexpr std::uint32_t kDefaultWaitMs = 50;
constexpr auto kWaitPollInterval = std::chrono::milliseconds(5);
// __SO_ACCEPTCON in /proc/net/unix: a listening socket.
constexpr unsigned long kListeningFlag = 0x10000;

Win32Error ResolveForClient(std::u16string_view name, PipePaths* paths) {
  const Win32Error error = ResolvePipeName(name, paths);
  return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
}

// A socket file with no owning process behind it is a leftover of one that
// died: no such pipe.
bool NameExists(const PipePaths& paths) {
  struct stat status{};
  return ::lstat(paths.socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && PipeNameHasOwner(paths.lock);
}

Win32Error ConnectFailure(int error, const PipePaths& paths) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ECONNREFUSED:
      return NameExists(paths) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    default:
      return ERROR_PIPE_BUSY;  // EAGAIN: the one waiting instance has a client pending
  }
}

// Whether the kernel's table of Unix sockets has a listening socket bound to
// `path`: an instance waits for a client. Lines read
// "Num RefCount Protocol Flags Type St Inode Path".
bool IsListening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state, inode;
    if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode)) continue;
    std::string bound;
    std::getline(fields, bound);
    if (!bound.empty() && bound.front() == ' ') bound.erase(0, 1);
    if (bound == path && (std::stoul(flags, nullptr, 16) & kListeningFlag) != 0) return true;
  }
  return false;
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (!NameExists(paths)) return ERROR_FILE_NOT_FOUND;
    if (IsListening(paths.socket)) return ERROR_SUCCESS;
    if (waitMs != NMPWAIT_WAIT_FOREVER && std::chrono::steady_clock::now() >= deadline) return ERROR_SEM_TIMEOUT;
    std::this_thread::sleep_for(kWaitPollInterval);
  }
}

}  // namespace quill::platform
