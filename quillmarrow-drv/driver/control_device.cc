#include "driver/control_device.h"

#include "driver/dispatch.h"
#include "driver/held_requests.h"
#include "driver/notification.h"

namespace quill::drv {

namespace {

NTSTATUS CreateDefaultQueue(kernel::FxDevice* device) {
  kernel::FxQueueConfig config;
  config.dispatch = kernel::DispatchType::Parallel;
  config.defaultQueue = true;
  config.deviceControl = EvtIoDeviceControl;
  kernel::FxQueue* queue = nullptr;
  return kernel::CreateIoQueue(device, config, &queue);
}

}  // namespace

NTSTATUS CreateControlDevice(kernel::FxDriver* driver) {
  kernel::FxDeviceInit* init = kernel::AllocateControlDeviceInit(driver, QUILL_DEVICE_SDDL);
  if (init == nullptr) return platform::STATUS_INSUFFICIENT_RESOURCES;
  kernel::DeviceInitSetExclusive(init, false);
  kernel::DeviceInitSetIoType(init, kernel::IoType::Buffered);
  kernel::DeviceInitSetCharacteristics(init, kernel::FILE_DEVICE_SECURE_OPEN, false);
  NTSTATUS status = kernel::DeviceInitAssignName(init, QUILL_DEVICE_NAME);
  if (!platform::NtSuccess(status)) {
    kernel::FreeDeviceInit(init);
    return status;
  }
  kernel::FxFileObjectConfig files;
  files.create = EvtDeviceFileCreate;
  files.close = EvtFileClose;
  files.autoForwardCleanupClose = true;
  files.fileObjectClass = kernel::FileObjectClass::CannotUseFsContexts;
  files.context = kernel::ContextTypeOf<QUILL_FILE_CONTEXT>();
  kernel::DeviceInitSetFileObjectConfig(init, files);

  kernel::FxDevice* device = nullptr;
  status = kernel::CreateDevice(&init, &device);
  if (!platform::NtSuccess(status)) {
    kernel::FreeDeviceInit(init);
    return status;
  }
  status = kernel::CreateSymbolicLink(device, QUILL_SYMBOLIC_LINK_NAME);
  if (platform::NtSuccess(status)) status = CreateDefaultQueue(device);
  if (platform::NtSuccess(status)) status = CreateNotificationQueue(device);
  if (!platform::NtSuccess(status)) {
    {
      NotificationState& notification = Driver().notification;
      kernel::SpinLockGuard lock(notification.lock);
      notification.queue = nullptr;
    }
    kernel::DeleteDevice(device);
    return status;
  }
  Driver().controlDevice = device;
  return platform::STATUS_SUCCESS;
}

void FinishControlDeviceInit() {
  if (Driver().controlDevice != nullptr) kernel::ControlFinishInitializing(Driver().controlDevice);
}

kernel::DeviceObject* GetControlDeviceObject() {
  kernel::FxDevice* device = Driver().controlDevice;
  return device == nullptr ? nullptr : kernel::DeviceWdmGetDeviceObject(device);
}

void EvtDeviceFileCreate(kernel::FxDevice*, kernel::FxRequest* request, kernel::FxFileObject* file) {
  DriverState& driver = Driver();
  if (kernel::InterlockedCompareExchange(driver.openHandle, 1, 0) != 0) {
    kernel::RequestComplete(request, platform::STATUS_DEVICE_BUSY);
    return;
  }
  kernel::FileObjectGetTypedContext<QUILL_FILE_CONTEXT>(file)->admitted = 1;
  SetServiceConnected(true);
  kernel::RequestComplete(request, platform::STATUS_SUCCESS);
}

void EvtFileClose(kernel::FxFileObject* file) {
  if (kernel::FileObjectGetTypedContext<QUILL_FILE_CONTEXT>(file)->admitted != 1) return;
  SetServiceConnected(false);
  kernel::InterlockedExchange(Driver().openHandle, 0);
}

void SetServiceConnected(bool connected) {
  DriverState& driver = Driver();
  SetFlag(driver.serviceConnected, connected);
  if (!connected) CompleteAllPendingAsk();
  driver.workerEvent.Set();
}

}  // namespace quill::drv
