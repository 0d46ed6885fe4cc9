#include "driver/worker.h"

#include "driver/flow_tracking.h"
#include "driver/held_requests.h"
#include "driver/notification.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {
constexpr std::int64_t kWorkerPeriod = 10'000'000;  // 1 s in 100-ns units
}

void WorkerThread(void*) {
  DriverState& driver = Driver();
  if (FlagSet(driver.workerStop)) kernel::TerminateSystemThread(platform::STATUS_SUCCESS);
  for (;;) {
    kernel::WaitForSingleObject(driver.workerEvent, kWorkerPeriod);
    driver.workerEvent.Clear();
    if (FlagSet(driver.workerStop)) kernel::TerminateSystemThread(platform::STATUS_SUCCESS);
    ReleaseExpiredClosedFlows();
    std::int32_t remaining = 0;
    if (ExpireHeldRequests(kernel::QueryInterruptTime(), &remaining) != 0) {
      SignalPendingAskChanged(remaining < 0 ? 0 : remaining);
    }
  }
}

}  // namespace quill::drv
