#include "driver/held_requests.h"

#include <cstring>

#include "driver/reinjection.h"
#include "driver/verdict_cache.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

HeldRequest* FromLink(kernel::ListEntry* entry) {
  return kernel::ContainingRecord<HeldRequest>(entry, offsetof(HeldRequest, link));
}

// A request queued without a pended operation (by the list's own tests) has
// nothing to complete.
void CompleteWithoutPacket(HeldRequest* request) {
  if (request->completionContext != nullptr) kernel::CompleteOperation(request->completionContext, nullptr);
}

// Unlinks the held request with the id; null when none is held.
HeldRequest* TakeHeldRequest(std::uint64_t requestId) {
  HeldRequestState& held = Driver().held;
  kernel::SpinLockGuard lock(held.lock);
  for (kernel::ListEntry* entry = held.list.flink; entry != &held.list; entry = entry->flink) {
    HeldRequest* request = FromLink(entry);
    if (request->requestId != requestId) continue;
    kernel::RemoveEntryList(entry);
    kernel::InterlockedDecrement(held.count);
    return request;
  }
  return nullptr;
}

// Completes every request of a local list as blocked.
void CompleteList(kernel::ListEntry* list) {
  while (!kernel::IsListEmpty(list)) CompletePendingAskDefault(FromLink(kernel::RemoveHeadList(list)));
}

}  // namespace

HeldRequest* AllocateHeldRequest(std::size_t recordSize) {
  if (recordSize < QUILL_ASK_REQUEST_FIXED_SIZE) recordSize = QUILL_ASK_REQUEST_FIXED_SIZE;
  if (recordSize > 0xFFFFFFF0u) return nullptr;
  recordSize = (recordSize + 3) & ~std::size_t{3};
  auto* request = static_cast<HeldRequest*>(DriverAllocate(sizeof(HeldRequest) + recordSize));
  if (request == nullptr) return nullptr;
  request->recordSize = static_cast<std::uint32_t>(recordSize);
  return request;
}

void FreeHeldRequest(HeldRequest* request) { DriverFree(request); }

NTSTATUS HoldRequest(HeldRequest* request, std::uint64_t* requestId) {
  DriverState& driver = Driver();
  request->requestId = kernel::InterlockedIncrement(driver.held.nextRequestId);
  request->createdInterruptTime = kernel::QueryInterruptTime();
  request->Record()->size = request->recordSize;
  request->Record()->requestId = request->requestId;
  HeldRequest* pushedOut = nullptr;
  {
    kernel::SpinLockGuard lock(driver.held.lock);
    if (FlagSet(driver.powerTransition) || FlagSet(driver.stopping) || !FlagSet(driver.serviceConnected)) {
      pushedOut = request;
      request = nullptr;
    } else {
      if (driver.held.count >= kMaxHeldRequests) {
        pushedOut = FromLink(kernel::RemoveHeadList(&driver.held.list));
      } else {
        kernel::InterlockedIncrement(driver.held.count);
      }
      kernel::InsertTailList(&driver.held.list, &request->link);
    }
  }
  if (request == nullptr) {
    FreeHeldRequest(pushedOut);
    return platform::STATUS_DEVICE_NOT_READY;
  }
  if (pushedOut != nullptr) CompletePendingAskDefault(pushedOut);
  *requestId = request->requestId;
  return platform::STATUS_SUCCESS;
}

void CompletePendingAskDefault(HeldRequest* request) {
  // A remembered block makes the reauthorization after completion block too.
  // Failing to remember it changes nothing: nothing remembered blocks as well.
  if ((request->flags & kHeldRequestReceiveAccept) == 0) VerdictCacheStore(request->key, QUILL_VERDICT_BLOCK);
  if (request->clone != nullptr) kernel::FreeCloneNetBufferList(request->clone, 0);
  CompleteWithoutPacket(request);
  FreeHeldRequest(request);
}

void CompleteAllPendingAsk() {
  DriverState& driver = Driver();
  kernel::ListEntry taken;
  kernel::InitializeListHead(&taken);
  {
    kernel::SpinLockGuard lock(driver.held.lock);
    while (!kernel::IsListEmpty(&driver.held.list)) {
      kernel::InsertTailList(&taken, kernel::RemoveHeadList(&driver.held.list));
      kernel::InterlockedDecrement(driver.held.count);
    }
  }
  CompleteList(&taken);
}

std::int32_t ExpireHeldRequests(std::uint64_t now, std::int32_t* remaining) {
  DriverState& driver = Driver();
  kernel::ListEntry taken;
  kernel::InitializeListHead(&taken);
  std::int32_t count = 0;
  {
    kernel::SpinLockGuard lock(driver.held.lock);
    while (!kernel::IsListEmpty(&driver.held.list)) {
      HeldRequest* oldest = FromLink(driver.held.list.flink);
      if (now < oldest->createdInterruptTime || now - oldest->createdInterruptTime < kHeldRequestLifetime) break;
      kernel::RemoveEntryList(&oldest->link);
      kernel::InsertTailList(&taken, &oldest->link);
      ++count;
    }
    *remaining = kernel::InterlockedAdd(driver.held.count, -count);
  }
  CompleteList(&taken);
  return count;
}

NTSTATUS PendingAskList(void* output, std::size_t outputLength, std::uint32_t* information,
                        std::uint32_t* neededSize) {
  DriverState& driver = Driver();
  *information = 0;
  *neededSize = 0;
  kernel::SpinLockGuard lock(driver.held.lock);
  std::uint64_t total = sizeof(QUILL_ASK_BATCH);
  std::uint32_t count = 0;
  for (kernel::ListEntry* entry = driver.held.list.flink; entry != &driver.held.list; entry = entry->flink) {
    total += FromLink(entry)->recordSize;
    ++count;
  }
  if (total > 0xFFFFFFFFu) return platform::STATUS_INTEGER_OVERFLOW;
  if (outputLength < total) {
    *neededSize = static_cast<std::uint32_t>(total);
    return platform::STATUS_BUFFER_TOO_SMALL;
  }
  auto* bytes = static_cast<std::uint8_t*>(output);
  QUILL_ASK_BATCH header{static_cast<std::uint32_t>(total), count};
  std::memcpy(bytes, &header, sizeof(header));
  std::size_t at = sizeof(header);
  for (kernel::ListEntry* entry = driver.held.list.flink; entry != &driver.held.list; entry = entry->flink) {
    HeldRequest* request = FromLink(entry);
    std::memcpy(bytes + at, request->RecordBytes(), request->recordSize);
    at += request->recordSize;
  }
  *information = static_cast<std::uint32_t>(total);
  return platform::STATUS_SUCCESS;
}

NTSTATUS PendingAskVerdict(std::uint64_t requestId, std::uint32_t verdict) {
  if (verdict != QUILL_VERDICT_ALLOW && verdict != QUILL_VERDICT_BLOCK) return platform::STATUS_INVALID_PARAMETER;
  HeldRequest* request = TakeHeldRequest(requestId);
  if (request == nullptr) return platform::STATUS_NOT_FOUND;
  NTSTATUS status = platform::STATUS_SUCCESS;
  if ((request->flags & kHeldRequestReceiveAccept) == 0) {
    // The platform reauthorizes the connection on completion; the remembered
    // verdict answers that classify.
    status = VerdictCacheStore(request->key, verdict);
    CompleteWithoutPacket(request);
  } else if (verdict == QUILL_VERDICT_ALLOW && request->clone != nullptr) {
    kernel::NetBufferList* clone = request->clone;
    request->clone = nullptr;
    status = StartReinjection(*request, clone);
  } else {
    // Nothing is reinjected, so the connection stays dropped.
    CompleteWithoutPacket(request);
  }
  if (request->clone != nullptr) kernel::FreeCloneNetBufferList(request->clone, 0);
  FreeHeldRequest(request);
  return status;
}

std::int32_t HeldRequestCount() { return kernel::InterlockedRead(Driver().held.count); }

}  // namespace quill::drv
