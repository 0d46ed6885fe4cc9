#include "platform/argument_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/little_endian.h"
#include "platform/unique_fd.h"

namespace quill::platform {

namespace {

void AppendLe32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Everything up to the end, at most one byte past the cap (which fails).
std::optional<std::string> ReadAll(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxArgumentBytes) return std::nullopt;
  }
}

}  // namespace

std::string EncodeArguments(const std::vector<std::string>& arguments) {
  std::string out;
  AppendLe32(out, static_cast<std::uint32_t>(arguments.size()));
  for (const std::string& argument : arguments) {
    AppendLe32(out, static_cast<std::uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

std::optional<std::vector<std::string>> DecodeArguments(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.size() > kMaxArgumentBytes) return std::nullopt;
  const std::uint32_t count = ReadLe32(bytes, 0);
  std::size_t at = 4;
  std::vector<std::string> arguments;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 4) return std::nullopt;
    const std::uint32_t length = ReadLe32(bytes, at);
    at += 4;
    if (bytes.size() - at < length) return std::nullopt;
    arguments.emplace_back(bytes.substr(at, length));
    at += length;
  }
  if (at != bytes.size()) return std::nullopt;
  return arguments;
}

Win32Error StartWithArgumentPipe(const std::string& hostProgram, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) {
  std::string form = EncodeArguments(arguments);
  if (form.size() > kMaxArgumentBytes) return ERROR_INVALID_PARAMETER;
  if (::access(hostProgram.c_str(), X_OK) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return ERROR_NO_SYSTEM_RESOURCES;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  const std::string variablePrefix = std::string(kArgumentPipeVariable) + "=";
  std::vector<std::string> variables;
  for (const std::string& entry : environment) {
    if (!entry.starts_with(variablePrefix)) variables.push_back(entry);
  }
  variables.push_back(variablePrefix + std::to_string(kArgumentPipeDescriptor));
  std::vector<char*> envp;
  for (std::string& entry : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = hostProgram;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto the same number clears close-on-exec as well.
  posix_spawn_file_actions_adddup2(&actions, theirs.Get(), kArgumentPipeDescriptor);
  // A daemon that blocked or ignored its stop signals must not hand that on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return result == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  theirs.Reset();
  std::thread([pid, fd = std::move(ours), form = std::move(form)]() mutable {
    SendAll(fd.Get(), form);
    fd.Reset();
    ::waitpid(pid, nullptr, 0);
  }).detach();
  return ERROR_SUCCESS;
}

std::optional<std::vector<std::string>> GetProgramArguments(int argc, char** argv) {
  const std::string name(kArgumentPipeVariable);
  const char* named = std::getenv(name.c_str());
  if (named == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool expected = std::string_view(named) == std::to_string(kArgumentPipeDescriptor);
  ::unsetenv(name.c_str());
  if (!expected || argc > 1) return std::nullopt;
  UniqueFd pipe(kArgumentPipeDescriptor);
  ::fcntl(pipe.Get(), F_SETFD, FD_CLOEXEC);
  const std::optional<std::string> bytes = ReadAll(pipe.Get());
  if (!bytes) return std::nullopt;
  return DecodeArguments(*bytes);
}

}  // namespace quill::platform
