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

Win32Error Win32ErrorFromCompletionStatus(NTSTATUS status) {
  if (NtSuccess(status)) return ERROR_SUCCESS;
  const auto value = static_cast<std::uint32_t>(status);
  if ((value & 0xFFFF0000u) == 0xC0070000u) return value & 0xFFFFu;
  return Win32ErrorFromNtStatus(status);
}

Win32Error GetOverlappedResult(Overlapped& overlapped, std::uint32_t* bytes, std::uint32_t waitMs) {
  if (bytes != nullptr) *bytes = 0;
  if (waitMs != 0 && IsPending(overlapped)) {
    if (overlapped.event == nullptr) return ERROR_INVALID_PARAMETER;
    if (!AwaitCompletion(overlapped, waitMs)) return WAIT_TIMEOUT;
  }
  NTSTATUS status = overlapped.internal.load(std::memory_order_acquire);
  if (status == STATUS_PENDING) return ERROR_IO_INCOMPLETE;
  if (bytes != nullptr) *bytes = overlapped.internalHigh.load();
  return Win32ErrorFromCompletionStatus(status);
}

}  // namespace quill::platform
