// The control device \Device\Quillmarrow with its one-handle rule: the first
// open is admitted as the service's handle and connects the service; a second
// open while it is held fails with STATUS_DEVICE_BUSY; closing the admitted
// handle disconnects (every held connection is blocked).
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// File-object context: 1 in the file object admitted as the service's handle.
struct QUILL_FILE_CONTEXT {
  std::uint8_t admitted;
};

NTSTATUS CreateControlDevice(kernel::FxDriver* driver);
// The device starts accepting opens.
void FinishControlDeviceInit();
// The platform device object of the control device, or null.
kernel::DeviceObject* GetControlDeviceObject();

void EvtDeviceFileCreate(kernel::FxDevice* device, kernel::FxRequest* request, kernel::FxFileObject* file);
void EvtFileClose(kernel::FxFileObject* file);

void SetServiceConnected(bool connected);

}  // namespace quill::drv
