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
// A frame from the machine that is not a completion of an outstanding
// request, or that brings more output than the request's buffer holds,
// breaks the protocol: the connection is dropped and every outstanding
// request fails with STATUS_INVALID_HANDLE.
//
// DeviceIoProvider::Current() falls back to a process-wide instance of this
// provider whenever no provider is installed and QUILL_HOST_SOCKET is set
// (read at each open), so programs the machine starts reach its devices with
// no set-up of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/device_io.h"

namespace quill::platform {

// The readers of quillhost's frames on a device handle's connection, each on
// one parsed frame (the connection and the fuzz target share them).

// The open's reply: the machine's NTSTATUS of the open; nothing when the
// reply carries a transport error or misses the status.
std::optional<NTSTATUS> ReadDeviceOpenReply(const nlohmann::json& reply);

// Output sent ahead of a completion (ioctlData) or the completion itself
// (ioctlDone).
struct DeviceCompletionFrame {
  enum class Kind { Data, Done };
  Kind kind = Kind::Done;
  std::uint64_t request = 0;
  NTSTATUS status = STATUS_SUCCESS;  // Done only
  std::uint32_t information = 0;     // Done only
  std::vector<std::uint8_t> output;
};
// Nothing for any other frame, or one with a field missing or mistyped.
std::optional<DeviceCompletionFrame> ReadDeviceCompletionFrame(const nlohmann::json& frame);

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
