#include "platform/overlapped.h"

namespace quill::platform {

namespace {

bool IsPending(const Overlapped& overlapped) {
  return overlapped.internal.load(std::memory_order_acquire) == STATUS_PENDING;
}

// True when the request completed within `waitMs`. `overlapped` has an event.
bool AwaitCompletion(Overlapped& overlapped, std::uint32_t waitMs) {
  if (const auto pump = overlapped.pump.lock()) {
    pump->AwaitCompletion(overlapped, waitMs);
    return !IsPending(overlapped);
  }
  return WaitForEvent(*overlapped.event, waitMs) == WAIT_OBJECT_0;
}

}  // namespace

Win32Error GetOverlappedResult(Overlapped& overlapped, std::uint32_t* bytes, std::uint32_t waitMs) {
  if (bytes != nullptr) *bytes = 0;
  if (waitMs != 0 && IsPending(overlapped)) {
    if (overlapped.event == nullptr) return ERROR_INVALID_PARAMETER;
    if (!AwaitCompletion(overlapped, waitMs)) return WAIT_TIMEOUT;
  }
  NTSTATUS status = overlapped.internal.load(std::memory_order_acquire);
  if (status == STATUS_PENDING) return ERROR_IO_INCOMPLETE;
  if (bytes != nullptr) *bytes = overlapped.internalHigh.load();
  return NtSuccess(status) ? ERROR_SUCCESS : Win32ErrorFromNtStatus(status);
}

}  // namespace quill::platform
