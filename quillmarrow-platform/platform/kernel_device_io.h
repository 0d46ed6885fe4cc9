// The in-process device I/O provider: user-mode device handles of this
// process reach the stand-in kernel's I/O manager directly (unit tests, and
// programs that host the kernel themselves). Opens run with the caller
// identity given here.
#pragma once

#include "platform/device_io.h"
#include "platform/kernel_security.h"

namespace quill::platform::kernel {

class InProcessDeviceIo final : public DeviceIoProvider {
 public:
  explicit InProcessDeviceIo(CallerIdentity caller = CallerIdentity::LocalSystem()) : caller_(std::move(caller)) {}
  NTSTATUS Open(std::u16string_view path, std::uint32_t desiredAccess,
                std::unique_ptr<DeviceIoSession>* session) override;

 private:
  CallerIdentity caller_;
};

}  // namespace quill::platform::kernel
