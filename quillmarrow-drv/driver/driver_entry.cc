#include "driver/driver_entry.h"

#include "driver/control_device.h"
#include "driver/notification.h"
#include "driver/wfp_registration.h"

namespace quill::drv {

NTSTATUS DriverEntry(kernel::DriverObject* driverObject, std::u16string_view) {
  ResetDriverImageState();
  DriverState& driver = Driver();
  const kernel::DriverRuntime runtime = kernel::InitializeDriverRuntime();
  driver.poolType = runtime.nonPagedPool;
  driver.poolZeroed = runtime.poolZeroed;

  kernel::FxDriverConfig config;
  config.unload = EvtDriverUnload;
  config.nonPnp = true;
  kernel::FxDriver* framework = nullptr;
  NTSTATUS status = kernel::CreateFrameworkDriver(driverObject, config, &framework);
  if (!platform::NtSuccess(status)) return status;

  InitNotificationState();
  InitDriverState();
  // The default chart mask keeps a global chart from the start; without
  // memory for it the load fails like any other allocation of the load.
  if (Driver().traffic.globalChart == nullptr) {
    UnregisterWfpObjects();
    return platform::STATUS_INSUFFICIENT_RESOURCES;
  }

  status = CreateControlDevice(framework);
  if (!platform::NtSuccess(status)) {
    UnregisterWfpObjects();
    return status;
  }
  // Also starts the worker thread.
  status = RegisterWfpObjects();
  if (!platform::NtSuccess(status)) return status;

  FinishControlDeviceInit();
  return platform::STATUS_SUCCESS;
}

void EvtDriverUnload(kernel::FxDriver*) {
  UnregisterWfpObjects();
  DriverState& driver = Driver();
  driver.controlDevice = nullptr;
  kernel::SpinLockGuard lock(driver.notification.lock);
  driver.notification.queue = nullptr;
}

}  // namespace quill::drv
