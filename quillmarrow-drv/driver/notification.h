// The notification channel: event bits accumulate in one pending record and
// are delivered to parked IOCTL_QUILL_WAIT_EVENT requests, one request per
// delivery, from whatever thread raises a bit. Bits raised while nothing is
// parked wait for the next request. No bit is delivered under a lock.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

void InitNotificationState();
// The manual queue of parked requests; its handle goes into the state.
NTSTATUS CreateNotificationQueue(kernel::FxDevice* device);
// Parks a WAIT_EVENT request (completing it at once when bits are pending).
void ParkNotificationRequest(kernel::FxRequest* request);
void EvtIoCanceledOnQueue(kernel::FxQueue* queue, kernel::FxRequest* request);
void RaiseNotificationBits(std::uint64_t bits);
// Bit 0x1 with the held count as value.
void SignalPendingAskChanged(std::int32_t count);
// Delivers the pending record to at most one parked request.
void CompleteNotificationRequest();

}  // namespace quill::drv
