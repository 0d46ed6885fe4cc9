// What lets WaitNamedPipe sleep until something happens to one pipe name: an
// inotify watch of the pipe folder that reports the changes of the name's
// socket file (bound, its mode marking a waiting instance, removed) and of
// its lock file (closed by its owner, also by an owner that died). See
// platform/pipe_name_owner.h for who changes what.
#pragma once

#include <chrono>
#include <string>

#include "platform/pipe_names.h"
#include "platform/unique_fd.h"

namespace quill::platform {

class PipeNameWatch {
 public:
  // Watches the folder of `paths`; IsValid() is false when the account's
  // inotify instances are used up or the folder cannot be watched.
  explicit PipeNameWatch(const PipePaths& paths);
  PipeNameWatch(const PipeNameWatch&) = delete;
  PipeNameWatch& operator=(const PipeNameWatch&) = delete;

  bool IsValid() const { return inotify_.IsValid(); }
  // Waits until a change that concerns the name (or one that may: the
  // folder went, events were lost) or until `deadline`
  // (time_point::max(): no limit); true on a change. The changes since the
  // watch began or since the last call count, so a caller that looks at the
  // name between two calls misses none.
  bool WaitForChange(std::chrono::steady_clock::time_point deadline);

 private:
  enum class Drained { Nothing, Concerned, Broken };
  // Reads the events that have arrived.
  Drained DrainEvents();

  const std::string socketName_;
  const std::string lockName_;
  UniqueFd inotify_;
};

}  // namespace quill::platform
