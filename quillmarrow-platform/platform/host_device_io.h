// Device I/O carried over quillhost's socket (frames in host_protocol.md):
// each open handle is one connection to the simulated machine, which opens
// the device on its kernel's I/O manager for this process's account (the
// socket's peer credentials). Several requests may be outstanding on one
// handle; completions come back in the order the driver completes them.
// A thread that waits for its request (GetOverlappedResult with a wait, or
// DeviceIoControl without an OVERLAPPED) reads completions off the socket
// itself, unless another waiter already does and hands them over; the
// handle's reader thread reads only for requests nobody waits for, looking
// for them every 10 ms while no thread waits.
// Closing the handle closes the connection, which closes the file on the
// machine's side; requests still outstanding then complete there (cancelled)
// before the close returns, or fail with STATUS_INVALID_HANDLE when the
// machine went away.
//
// DeviceIoProvider::Current() falls back to a process-wide instance of this
// provider whenever no provider is installed and QUILL_HOST_SOCKET is set
// (read at each open), so programs the machine starts reach its devices with
// no set-up of their own.
#pragma once

#include <string>

#include "platform/device_io.h"

namespace quill::platform {

class HostDeviceIo final : public DeviceIoProvider {
 public:
  // Connects to `socketPath`; empty: the path in QUILL_HOST_SOCKET at each open.
  explicit HostDeviceIo(std::string socketPath = {}) : socketPath_(std::move(socketPath)) {}
  // STATUS_OBJECT_NAME_NOT_FOUND when no machine listens (no such device),
  // else the status of the machine's open.
  NTSTATUS Open(std::u16string_view path, std::uint32_t desiredAccess,
                std::unique_ptr<DeviceIoSession>* session) override;

  // The process-wide instance when QUILL_HOST_SOCKET is set, else null.
  static HostDeviceIo* FromEnvironment();

 private:
  const std::string socketPath_;
};

}  // namespace quill::platform
