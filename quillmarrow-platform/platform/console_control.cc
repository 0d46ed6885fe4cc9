#include "platform/console_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

// The signal handler only writes the signal number to a pipe (async-signal
// safe); a watcher thread reads it and starts one thread per event that runs
// the handlers, as the platform does for each console event.

namespace quill::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

std::mutex g_mutex;
std::vector<ConsoleControlHandler> g_handlers;  // guarded by g_mutex
bool g_installed = false;                       // guarded by g_mutex
int g_pipe[2] = {-1, -1};                       // written once under g_mutex

std::uint32_t EventOfSignal(int signal) {
  switch (signal) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGQUIT:
      return CTRL_BREAK_EVENT;
    default:
      return CTRL_CLOSE_EVENT;
  }
}

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void RunHandlers(int signal) {
  std::vector<ConsoleControlHandler> handlers;
  {
    std::lock_guard lock(g_mutex);
    handlers = g_handlers;
  }
  const std::uint32_t event = EventOfSignal(signal);
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((*it)(event)) return;
  }
  // The default action: the signal's own, which ends the process.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void WatchSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::thread(RunHandlers, static_cast<int>(byte)).detach();
  }
}

// Caller holds g_mutex.
Win32Error InstallLocked() {
  if (g_installed) return ERROR_SUCCESS;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return ERROR_NO_SYSTEM_RESOURCES;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
  // The watcher lives as long as the process, like the platform's own.
  std::thread(WatchSignals).detach();
  g_installed = true;
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error AddConsoleControlHandler(ConsoleControlHandler handler) {
  if (!handler) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  if (const Win32Error error = InstallLocked(); error != ERROR_SUCCESS) return error;
  g_handlers.push_back(handler);
  return ERROR_SUCCESS;
}

Win32Error RemoveConsoleControlHandler(ConsoleControlHandler handler) {
  std::lock_guard lock(g_mutex);
  const auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), handler);
  if (it == g_handlers.rend()) return ERROR_INVALID_PARAMETER;
  g_handlers.erase(std::next(it).base());
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
