#include "driver/wfp_registration.h"

#include "driver/control_device.h"
#include "driver/held_requests.h"
#include "driver/worker.h"

namespace quill::drv {

NTSTATUS RegisterWfpObjects() {
  DriverState& driver = Driver();
  if (driver.registered) return platform::STATUS_SUCCESS;
  SetFlag(driver.stopping, false);
  if (driver.workerThread == nullptr) {
    SetFlag(driver.workerStop, false);
    NTSTATUS status = kernel::CreateSystemThread(WorkerThread, nullptr, &driver.workerThread);
    if (!platform::NtSuccess(status)) {
      UnregisterWfpObjects();
      return status;
    }
  }
  if (GetControlDeviceObject() == nullptr) {
    UnregisterWfpObjects();
    return platform::STATUS_DEVICE_NOT_READY;
  }
  driver.registered = 1;
  return platform::STATUS_SUCCESS;
}

void UnregisterWfpObjects() {
  DriverState& driver = Driver();
  SetFlag(driver.stopping, true);
  SetFlag(driver.serviceConnected, false);
  if (driver.workerThread != nullptr) {
    SetFlag(driver.workerStop, true);
    driver.workerEvent.Set();
    kernel::WaitForSingleObject(kernel::ThreadObject(driver.workerThread), std::nullopt);
    kernel::CloseSystemThreadHandle(driver.workerThread);
    driver.workerThread = nullptr;
  }
  if (driver.initialized) CompleteAllPendingAsk();
  driver.registered = 0;
  kernel::InterlockedExchange(driver.held.count, 0);
}

}  // namespace quill::drv
