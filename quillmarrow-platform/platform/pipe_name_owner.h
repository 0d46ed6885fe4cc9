// The pipe names this process serves, one PipeNameOwner per name, shared by
// the name's instances here.
//
// Only the process holding the name's lock file (flock, so an owner that died
// releases it) binds the name's socket; the lock is held exactly while the
// process has instances of the name. The instances share one listening
// socket, from the first that waits until the last goes, which removes the
// socket file (a client then finds no such pipe). Clients queue at it, up to
// kPipeQueuedClients, and an instance that waits takes the oldest: a client
// that opens while every instance is busy is taken by the next instance
// that waits, or finds the pipe busy once its answer time
// (kPipeAnswerTimeoutMs) has passed.
//
// Whether an instance waits is the socket file's kPipeWaitingModeBit, which
// does not change who may connect; a change of it is what wakes a client in
// WaitNamedPipe (platform/pipe_name_watch.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pipe_names.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

// As many clients as a name may have instances.
inline constexpr int kPipeQueuedClients = 255;
// The others' execute bit: connecting needs only write permission.
inline constexpr unsigned kPipeWaitingModeBit = 0001;

class PipeNameOwner {
 public:
  // Adds one instance of the name: ERROR_ACCESS_DENIED when another process
  // owns the name, or when `firstInstance` and it has instances already;
  // ERROR_PIPE_BUSY when `maxInstances` exist.
  static Win32Error Join(const PipePaths& paths, bool firstInstance, std::uint32_t maxInstances,
                         std::shared_ptr<PipeNameOwner>* owner);

  PipeNameOwner(PipePaths paths, UniqueFd lock) : paths_(std::move(paths)), lock_(std::move(lock)) {}
  PipeNameOwner(const PipeNameOwner&) = delete;
  PipeNameOwner& operator=(const PipeNameOwner&) = delete;

  // An instance begins waiting for a client: the listening socket, bound
  // when the name has none yet.
  Win32Error BeginWaiting(std::shared_ptr<UniqueFd>* listener);
  // An instance stops waiting (it took a client or closed).
  void EndWaiting();
  // An instance closed.
  void Leave();

 private:
  const PipePaths paths_;
  const UniqueFd lock_;
  // Guarded by the process-wide mutex of the owners.
  std::uint32_t instances_ = 0;
  std::uint32_t waiting_ = 0;
  std::shared_ptr<UniqueFd> listener_;
};

// Whether any process owns the name whose lock file is `lockPath`.
bool PipeNameHasOwner(const std::string& lockPath);

}  // namespace quill::platform
