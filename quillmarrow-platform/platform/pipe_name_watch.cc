#include "platform/pipe_name_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quill::platform {

namespace {

constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Events without a name that may concern every name of the folder.
constexpr std::uint32_t kFolderChanges = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

}  // namespace

PipeNameWatch::PipeNameWatch(const PipePaths& paths)
    : socketName_(BaseName(paths.socket)),
      lockName_(BaseName(paths.lock)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (inotify_.IsValid() && ::inotify_add_watch(inotify_.Get(), paths.folder.c_str(), kWatchedChanges) < 0) {
    inotify_.Reset();
  }
}

bool PipeNameWatch::WaitForChange(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    switch (DrainEvents()) {
      case Drained::Concerned:
        return true;
      case Drained::Broken:
        // Not expected of inotify; the rest of the wait is a plain one.
        inotify_.Reset();
        break;
      case Drained::Nothing:
        break;
    }
    const int waitMs = MsUntil(deadline);
    if (waitMs == 0) return false;
    pollfd wait{inotify_.Get(), POLLIN, 0};  // a negative descriptor is not polled
    if (::poll(&wait, 1, waitMs) < 0 && errno != EINTR) inotify_.Reset();
  }
}

PipeNameWatch::Drained PipeNameWatch::DrainEvents() {
  if (!inotify_.IsValid()) return Drained::Nothing;
  alignas(inotify_event) char buffer[4096];
  bool concerned = false;
  for (;;) {
    const ssize_t got = ::read(inotify_.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return Drained::Broken;
    if (got <= 0) return concerned ? Drained::Concerned : Drained::Nothing;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & kFolderChanges) != 0) {
        concerned = true;
      } else if (event->len > 0) {
        const char* name = event->name;
        concerned = concerned || socketName_ == name || lockName_ == name;
      }
    }
  }
}

}  // namespace quill::platform
