// The pipe names this process serves, one PipeNameOwner per name, shared by
// the name's instances here.
//
// Only the process holding the name's lock file (flock, so an owner that died
// releases it) binds the name's socket. Instances still waiting for a client
// share one listening socket with a backlog of one: a second client finds it
// busy. Once no instance waits, the listener is closed but the socket file
// stays (a client is refused: busy) until the last instance goes, which
// removes it (a client finds no such pipe).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pipe_names.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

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
  // anew when no instance waited.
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
