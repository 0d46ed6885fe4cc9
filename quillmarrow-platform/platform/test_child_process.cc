#include "platform/test_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/fd_io.h"
#include "platform/process_descriptor.h"

extern char** environ;

namespace quill::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (extra.find(name) == extra.end()) entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TestChildProcess::TestChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = EnvironmentWith(environment);
  const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, Pointers(argv).data(),
                                   Pointers(envp).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  stdinFd_ = input[1];
  stdoutFd_ = output[0];
  if (result != 0) {
    ::close(stdinFd_);
    ::close(stdoutFd_);
    throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(result));
  }
}

TestChildProcess::~TestChildProcess() {
  ::close(stdinFd_);
  ::close(stdoutFd_);
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> TestChildProcess::WaitForExitUnreaped(std::uint32_t timeoutMs) {
  // A process descriptor turns readable when the child ends, before it is reaped.
  const UniqueFd pidfd = OpenProcessDescriptor(Pid());
  if (!pidfd.IsValid()) return std::nullopt;
  pollfd ended{pidfd.Get(), POLLIN, 0};
  const int ready = ::poll(&ended, 1, static_cast<int>(timeoutMs));
  siginfo_t info{};
  if (ready != 1 || ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0 ||
      info.si_pid != pid_) {
    return std::nullopt;
  }
  return info.si_status;
}

std::optional<std::string> TestChildProcess::ReadLine(std::uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{stdoutFd_, POLLIN, 0};
    if (::poll(&ready, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t count = ::read(stdoutFd_, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

void TestChildProcess::WriteLine(const std::string& line) { WriteAll(stdinFd_, line + "\n"); }

int RunInForkedProcess(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quill::platform
