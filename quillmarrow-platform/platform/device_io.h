// Device I/O from user mode: CreateFile of a device name ("\\.\Quillmarrow"),
// DeviceIoControl with an OVERLAPPED and its event, GetOverlappedResult,
// CancelIoEx of every request of the handle, and CloseHandle. Statuses come
// back as the Win32 errors the platform maps them to (Win32ErrorFromNtStatus),
// and the byte count is reported with failures too. OVERLAPPED and
// GetOverlappedResult are those of platform/overlapped.h.
//
// How requests reach a device is a DeviceIoProvider: the in-process kernel
// (platform/kernel_device_io.h) or the simulated machine's socket
// (platform/host_device_io.h), which is used whenever none is installed and
// QUILL_HOST_SOCKET is set. Without either, every open fails with
// ERROR_FILE_NOT_FOUND (no such device).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/overlapped.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace quill::platform {

struct DeviceIoCompletion {
  NTSTATUS status = STATUS_SUCCESS;
  std::uint32_t information = 0;    // the byte count
  std::vector<std::uint8_t> output;  // bytes for the caller's output buffer
};

// One open handle on the provider's side. Destroying it closes the handle.
class DeviceIoSession {
 public:
  virtual ~DeviceIoSession() = default;
  // Sends one request; `done` runs exactly once, on any thread, perhaps
  // before Send returns.
  virtual void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
                    std::function<void(DeviceIoCompletion)> done) = 0;
  virtual void CancelAll() = 0;
  // Null when completions arrive on their own, so a wait waits for the
  // request's event.
  virtual std::weak_ptr<OverlappedCompletionPump> CompletionPump() { return {}; }
};

class DeviceIoProvider {
 public:
  virtual ~DeviceIoProvider() = default;
  virtual NTSTATUS Open(std::u16string_view path, std::uint32_t desiredAccess,
                        std::unique_ptr<DeviceIoSession>* session) = 0;

  // The installed provider, else the socket provider when QUILL_HOST_SOCKET
  // is set, else null.
  static DeviceIoProvider* Current();
};

// Installs a provider for the lifetime of the object (the program's or a
// test's); not thread-safe against opens that run while it is installed.
class ScopedDeviceIoProvider {
 public:
  explicit ScopedDeviceIoProvider(DeviceIoProvider& provider);
  ~ScopedDeviceIoProvider();
  ScopedDeviceIoProvider(const ScopedDeviceIoProvider&) = delete;
  ScopedDeviceIoProvider& operator=(const ScopedDeviceIoProvider&) = delete;

 private:
  DeviceIoProvider* previous_;
};

// A device handle opened for overlapped I/O. Move-only; closes on destruction.
// DeviceIoControl, CancelIoEx and Close may be called from different threads
// at once (a close while another thread sends: that request fails with
// ERROR_INVALID_HANDLE or runs to its completion, as on the platform); moving
// a handle needs the owner's exclusive use.
class DeviceHandle {
 public:
  DeviceHandle() = default;
  ~DeviceHandle();
  DeviceHandle(DeviceHandle&& other) noexcept;
  DeviceHandle& operator=(DeviceHandle&& other) noexcept;
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  bool IsOpen() const;

  // DeviceIoControl. With an OVERLAPPED: ERROR_IO_PENDING while the request
  // waits; ERROR_SUCCESS (and *bytesReturned) or the error when it completed
  // at once. Without one the call waits for the completion. ERROR_INVALID_HANDLE
  // on a closed handle.
  Win32Error DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                             std::uint32_t outputLength, std::uint32_t* bytesReturned, Overlapped* overlapped);
  // CancelIoEx(handle, nullptr): ERROR_NOT_FOUND when nothing is pending.
  Win32Error CancelIoEx();
  void Close();

 private:
  friend Win32Error CreateDeviceFile(std::u16string_view, std::uint32_t, DeviceHandle*);
  struct Pending {
    std::atomic<int> count{0};
  };
  struct Open {
    std::unique_ptr<DeviceIoSession> session;  // the last owner's release closes it
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();  // outlives it for late completions
  };
  std::shared_ptr<Open> Current() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Open> open_;  // mutex_
};

// CreateFile(path, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED).
Win32Error CreateDeviceFile(std::u16string_view path, std::uint32_t desiredAccess, DeviceHandle* handle);

}  // namespace quill::platform
