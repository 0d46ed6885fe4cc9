#include "driver/notification.h"

#include <cstring>

namespace quill::drv {

void InitNotificationState() {
  NotificationState& notification = Driver().notification;
  kernel::SpinLockGuard lock(notification.lock);
  notification.queue = nullptr;
  notification.eventBits = 0;
  notification.value = 0;
}

NTSTATUS CreateNotificationQueue(kernel::FxDevice* device) {
  kernel::FxQueueConfig config;
  config.dispatch = kernel::DispatchType::Manual;
  config.canceledOnQueue = EvtIoCanceledOnQueue;
  kernel::FxQueue* queue = nullptr;
  NTSTATUS status = kernel::CreateIoQueue(device, config, &queue);
  if (!platform::NtSuccess(status)) return status;
  NotificationState& notification = Driver().notification;
  kernel::SpinLockGuard lock(notification.lock);
  notification.queue = queue;
  return platform::STATUS_SUCCESS;
}

void ParkNotificationRequest(kernel::FxRequest* request) {
  kernel::FxQueue* queue;
  {
    NotificationState& notification = Driver().notification;
    kernel::SpinLockGuard lock(notification.lock);
    queue = notification.queue;
  }
  if (queue == nullptr) {
    kernel::RequestComplete(request, platform::STATUS_DEVICE_NOT_READY);
    return;
  }
  NTSTATUS status = kernel::RequestForwardToIoQueue(request, queue);
  if (!platform::NtSuccess(status)) {
    kernel::RequestComplete(request, status);
    return;
  }
  CompleteNotificationRequest();
}

void EvtIoCanceledOnQueue(kernel::FxQueue*, kernel::FxRequest* request) {
  kernel::RequestComplete(request, platform::STATUS_CANCELLED);
}

void RaiseNotificationBits(std::uint64_t bits) {
  if (bits == 0) return;
  {
    NotificationState& notification = Driver().notification;
    kernel::SpinLockGuard lock(notification.lock);
    notification.eventBits |= bits;
  }
  CompleteNotificationRequest();
}

void SignalPendingAskChanged(std::int32_t count) {
  {
    NotificationState& notification = Driver().notification;
    kernel::SpinLockGuard lock(notification.lock);
    notification.eventBits |= QUILL_EVENT_ASK_PENDING;
    notification.value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count));
  }
  CompleteNotificationRequest();
}

void CompleteNotificationRequest() {
  NotificationState& notification = Driver().notification;
  kernel::FxQueue* queue;
  {
    kernel::SpinLockGuard lock(notification.lock);
    queue = notification.queue;
  }
  if (queue == nullptr) return;
  kernel::FxRequest* request = nullptr;
  if (!platform::NtSuccess(kernel::IoQueueRetrieveNextRequest(queue, &request))) return;
  for (;;) {
    QUILL_EVENT_NOTIFICATION copy;
    {
      kernel::SpinLockGuard lock(notification.lock);
      copy = {notification.eventBits, notification.value};
      if (copy.eventBits != 0) {
        notification.eventBits = 0;
        notification.value = 0;
      }
    }
    if (copy.eventBits == 0) {
      NTSTATUS status = kernel::RequestRequeue(request);
      if (!platform::NtSuccess(status)) {
        kernel::RequestComplete(request, status);
        return;
      }
      // A bit raised between the copy and the requeue found no request to
      // deliver to: look again so that it is not left waiting.
      bool raisedMeanwhile;
      {
        kernel::SpinLockGuard lock(notification.lock);
        raisedMeanwhile = notification.eventBits != 0;
      }
      if (!raisedMeanwhile) return;
      if (!platform::NtSuccess(kernel::IoQueueRetrieveNextRequest(queue, &request))) return;
      continue;
    }
    void* output = nullptr;
    NTSTATUS status = kernel::RequestRetrieveOutputBuffer(request, sizeof(copy), &output, nullptr);
    if (!platform::NtSuccess(status)) {
      {
        kernel::SpinLockGuard lock(notification.lock);
        notification.eventBits |= copy.eventBits;
        notification.value = copy.value;
      }
      kernel::RequestComplete(request, status);
      return;
    }
    std::memcpy(output, &copy, sizeof(copy));
    kernel::RequestCompleteWithInformation(request, platform::STATUS_SUCCESS, sizeof(copy));
    return;
  }
}

}  // namespace quill::drv
