// OVERLAPPED and GetOverlappedResult, shared by every kind of handle that
// completes requests asynchronously (device handles, pipes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/status.h"
#include "platform/sync.h"

namespace quill::platform {

struct Overlapped;

// Where a waiting thread fetches a pending request's completion itself
// instead of being woken by another thread: one thread hand-off less per
// request.
class OverlappedCompletionPump {
 public:
  virtual ~OverlappedCompletionPump() = default;
  // Completes what `overlapped` waits for (perhaps other requests on the way)
  // until it is no longer pending or `waitMs` (INFINITE: no limit; not 0) has
  // passed. Any number of threads at once.
  virtual void AwaitCompletion(const Overlapped& overlapped, std::uint32_t waitMs) = 0;
};

// OVERLAPPED: the request's status (Internal) and byte count (InternalHigh)
// and the event set when it completes. It and the request's buffer must stay
// valid until the request has completed, also after a cancel or a close.
struct Overlapped {
  Event* event = nullptr;
  std::atomic<NTSTATUS> internal{STATUS_PENDING};
  std::atomic<std::uint32_t> internalHigh{0};
  // Set by the call that started the request: where a wait fetches the
  // completion, if anywhere.
  std::weak_ptr<OverlappedCompletionPump> pump;
};

// GetOverlappedResultEx: waits up to `waitMs` (0 no wait, INFINITE) for the
// completion (fetched by this thread where the request's pump lets it, else
// the event); ERROR_IO_INCOMPLETE while still pending (WAIT_TIMEOUT when a
// wait ran out), else the request's result with *bytes set (also on
// failure). ERROR_INVALID_PARAMETER without an event when asked to wait.
Win32Error GetOverlappedResult(Overlapped& overlapped, std::uint32_t* bytes, std::uint32_t waitMs);

}  // namespace quill::platform
