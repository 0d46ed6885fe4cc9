#include "platform/device_io.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host_device_io.h"

namespace quill::platform {

namespace {

std::atomic<DeviceIoProvider*> current_provider{nullptr};

}  // namespace

DeviceIoProvider* DeviceIoProvider::Current() {
  if (DeviceIoProvider* installed = current_provider.load()) return installed;
  return HostDeviceIo::FromEnvironment();
}

ScopedDeviceIoProvider::ScopedDeviceIoProvider(DeviceIoProvider& provider)
    : previous_(current_provider.exchange(&provider)) {}

ScopedDeviceIoProvider::~ScopedDeviceIoProvider() { current_provider.store(previous_); }

Win32Error CreateDeviceFile(std::u16string_view path, std::uint32_t desiredAccess, DeviceHandle* handle) {
  handle->Close();
  DeviceIoProvider* provider = DeviceIoProvider::Current();
  if (provider == nullptr) return ERROR_FILE_NOT_FOUND;
  auto open = std::make_shared<DeviceHandle::Open>();
  NTSTATUS status = provider->Open(path, desiredAccess, &open->session);
  if (!NtSuccess(status)) return Win32ErrorFromNtStatus(status);
  std::lock_guard lock(handle->mutex_);
  handle->open_ = std::move(open);
  return ERROR_SUCCESS;
}

DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  open_ = std::move(other.open_);
}

DeviceHandle::~DeviceHandle() { Close(); }

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept {
  if (this != &other) {
    Close();
    std::scoped_lock lock(mutex_, other.mutex_);
    open_ = std::move(other.open_);
  }
  return *this;
}

std::shared_ptr<DeviceHandle::Open> DeviceHandle::Current() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool DeviceHandle::IsOpen() const { return Current() != nullptr; }

void DeviceHandle::Close() {
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(mutex_);
    open = std::move(open_);
  }
  // The session closes when the last sender holding it is done.
}

Win32Error DeviceHandle::DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength,
                                         void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                         Overlapped* overlapped) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  std::shared_ptr<Open> open = Current();
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  Event ownEvent(EventReset::Manual);
  Overlapped own;
  own.event = &ownEvent;
  Overlapped& target = overlapped != nullptr ? *overlapped : own;
  target.internal.store(STATUS_PENDING);
  target.internalHigh.store(0);
  if (target.event != nullptr) target.event->Reset();
  target.pump = open->session->CompletionPump();
  open->pending->count.fetch_add(1);
  auto* out = static_cast<std::uint8_t*>(output);
  open->session->Send(code, {static_cast<const std::uint8_t*>(input), inputLength}, outputLength,
                      [&target, out, outputLength, pending = open->pending](DeviceIoCompletion done) {
                        std::size_t count = std::min<std::size_t>(done.output.size(), outputLength);
                        if (count != 0) std::memcpy(out, done.output.data(), count);
                        target.internalHigh.store(done.information);
                        // The caller may see the status and free the OVERLAPPED and
                        // its event at once; the set goes through an own handle.
                        std::optional<Event> event;
                        if (target.event != nullptr) event = target.event->Duplicate();
                        target.internal.store(done.status, std::memory_order_release);
                        pending->count.fetch_sub(1);
                        if (event) event->Set();
                      });
  open.reset();
  if (overlapped == nullptr) GetOverlappedResult(own, nullptr, INFINITE);
  NTSTATUS status = target.internal.load(std::memory_order_acquire);
  if (status == STATUS_PENDING) return ERROR_IO_PENDING;
  if (bytesReturned != nullptr) *bytesReturned = target.internalHigh.load();
  return NtSuccess(status) ? ERROR_SUCCESS : Win32ErrorFromNtStatus(status);
}

Win32Error DeviceHandle::CancelIoEx() {
  std::shared_ptr<Open> open = Current();
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if (open->pending->count.load() == 0) return ERROR_NOT_FOUND;
  open->session->CancelAll();
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
