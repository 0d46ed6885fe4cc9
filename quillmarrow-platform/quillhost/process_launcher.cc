#include "quillhost/process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace quill::host {

using platform::Win32Error;

ProcessLauncher::ProcessLauncher(std::vector<std::string> environment, ExitCallback onExit)
    : environment_(std::move(environment)), onExit_(std::move(onExit)) {
  reaper_ = std::thread([this] { Reap(); });
}

ProcessLauncher::~ProcessLauncher() {
  KillAll();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reaper_.join();
}

Win32Error ProcessLauncher::LaunchProcess(const platform::ServiceDefinition& service,
                                          std::uint32_t& processId) {
  std::vector<char*> argv{const_cast<char*>(service.imagePath.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& entry : environment_) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The daemon blocks its stop signals for sigwait; a service process must
  // start with the default mask and dispositions to see its own.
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

  std::lock_guard lock(mutex_);
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, service.imagePath.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  switch (error) {
    case 0:
      break;
    case ENOENT:
    case ENOTDIR:
      return platform::ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return platform::ERROR_ACCESS_DENIED;
    default:
      return platform::ERROR_NO_SYSTEM_RESOURCES;
  }
  children_[pid] = service.imagePath;
  processId = static_cast<std::uint32_t>(pid);
  changed_.notify_all();
  return platform::ERROR_SUCCESS;
}

void ProcessLauncher::TerminateProcess(std::uint32_t processId) {
  std::lock_guard lock(mutex_);
  if (children_.count(static_cast<int>(processId))) ::kill(static_cast<pid_t>(processId), SIGKILL);
}

Win32Error ProcessLauncher::LoadDriver(const platform::ServiceDefinition& service) {
  return drivers_.Load(service);
}

Win32Error ProcessLauncher::UnloadDriver(const platform::ServiceDefinition& service) {
  return drivers_.Unload(service);
}

bool ProcessLauncher::WaitForAllExited(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return children_.empty() && !reporting_; });
}

void ProcessLauncher::KillAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [pid, image] : children_) ::kill(pid, SIGKILL);
}

void ProcessLauncher::Reap() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !children_.empty() || stopping_; });
      if (children_.empty() && stopping_) return;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      // No child although one is listed: it was reaped elsewhere.
      std::lock_guard lock(mutex_);
      children_.clear();
      changed_.notify_all();
      continue;
    }
    const std::int32_t code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The reaped pid leaves the list at once, so no kill can reach a process
    // that reuses it; a waiter still waits until its end is reported.
    {
      std::lock_guard lock(mutex_);
      children_.erase(pid);
      reporting_ = true;
    }
    onExit_(static_cast<std::uint32_t>(pid), code);
    {
      std::lock_guard lock(mutex_);
      reporting_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace quill::host
