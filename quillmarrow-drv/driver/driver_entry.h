// The driver's entry point and unload callback, as the kernel calls them.
#pragma once

#include <string_view>

#include "platform/kernel_framework.h"
#include "platform/kernel_io_manager.h"
#include "platform/status.h"

namespace quill::drv {

namespace kernel = quill::platform::kernel;
using quill::platform::NTSTATUS;

// The kernel service name the driver is installed under.
inline constexpr char16_t kDriverServiceName[] = u"quilldrv";

NTSTATUS DriverEntry(kernel::DriverObject* driverObject, std::u16string_view registryPath);
void EvtDriverUnload(kernel::FxDriver* driver);

}  // namespace quill::drv
