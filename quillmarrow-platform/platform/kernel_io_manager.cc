#include "platform/kernel_io_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/device_io_codes.h"
#include "platform/kernel_bugcheck.h"
#include "platform/kernel_framework_objects.h"
#include "platform/kernel_irql.h"
#include "platform/text.h"

namespace quill::platform::kernel {

namespace {

constexpr std::uint32_t kDriverTag = PoolTag("Driv");
constexpr std::uint32_t kSystemBufferTag = PoolTag("IoBu");

std::atomic<ErrorOutput> error_output{ErrorOutput::Discard};

struct LoadedDrivers {
  std::mutex mutex;
  std::vector<DriverObject*> drivers;
};
LoadedDrivers& Drivers() {
  static LoadedDrivers* drivers = new LoadedDrivers;
  return *drivers;
}

DriverObject* FindDriverLocked(std::u16string_view name) {
  for (DriverObject* driver : Drivers().drivers) {
    if (CompareOrdinalIgnoreCase(driver->serviceName, name) == 0) return driver;
  }
  return nullptr;
}

void DestroyDriver(DriverObject* driver) {
  if (FxDriver* framework = driver->framework) {
    std::vector<FxDevice*> devices;
    {
      std::lock_guard lock(FrameworkMutex());
      devices = framework->devices;
    }
    for (FxDevice* device : devices) DeleteDevice(device);
    DeleteFrameworkObject(framework);
  }
  driver->~DriverObject();
  FreePoolWithTag(driver, kDriverTag);
}

// "\\.\X" and "\??\X" are the user-mode and kernel forms of "\DosDevices\X".
std::u16string KernelPath(std::u16string_view path) {
  for (std::u16string_view prefix : {std::u16string_view(u"\\\\.\\"), std::u16string_view(u"\\??\\")}) {
    if (path.starts_with(prefix)) return u"\\DosDevices\\" + std::u16string(path.substr(prefix.size()));
  }
  return std::u16string(path);
}

// Splits "\Kind\Name\rest" into the object name and what follows it.
std::pair<std::u16string, std::u16string> SplitObjectName(const std::u16string& path) {
  std::size_t first = path.find(u'\\', 1);
  if (first == std::u16string::npos) return {path, u""};
  std::size_t second = path.find(u'\\', first + 1);
  if (second == std::u16string::npos) return {path, u""};
  return {path.substr(0, second), path.substr(second)};
}

void Complete(const IoCompletionRoutine& completion, NTSTATUS status) {
  completion(IoCompletion{status, 0, {}});
}

}  // namespace

NTSTATUS LoadDriver(std::u16string_view serviceName, DriverEntryRoutine entry) {
  {
    std::lock_guard lock(Drivers().mutex);
    if (FindDriverLocked(serviceName) != nullptr) return STATUS_IMAGE_ALREADY_LOADED;
  }
  void* memory = AllocatePoolWithTag(PoolType::NonPagedPoolNx, sizeof(DriverObject), kDriverTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* driver = new (memory) DriverObject;
  driver->serviceName = std::u16string(serviceName);
  std::u16string registryPath =
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::u16string(serviceName);
  NTSTATUS status = entry(driver, registryPath);
  if (CurrentIrql() != PASSIVE_LEVEL) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "DriverEntry returned above PASSIVE_LEVEL");
  if (!NtSuccess(status)) {
    DestroyDriver(driver);
    return status;
  }
  std::lock_guard lock(Drivers().mutex);
  Drivers().drivers.push_back(driver);
  return STATUS_SUCCESS;
}

NTSTATUS UnloadDriver(std::u16string_view serviceName) {
  DriverObject* driver;
  {
    std::lock_guard lock(Drivers().mutex);
    driver = FindDriverLocked(serviceName);
    if (driver == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (driver->framework != nullptr) {
      std::lock_guard frameworkLock(FrameworkMutex());
      for (FxDevice* device : driver->framework->devices) {
        if (device->openFiles != 0) return STATUS_DEVICE_BUSY;
      }
    }
    std::erase(Drivers().drivers, driver);
  }
  if (driver->framework != nullptr && driver->framework->config.unload != nullptr) {
    driver->framework->config.unload(driver->framework);
  }
  DestroyDriver(driver);
  return STATUS_SUCCESS;
}

bool IsDriverLoaded(std::u16string_view serviceName) {
  std::lock_guard lock(Drivers().mutex);
  return FindDriverLocked(serviceName) != nullptr;
}

void SetErrorOutput(ErrorOutput mode) { error_output.store(mode); }
ErrorOutput CurrentErrorOutput() { return error_output.load(); }

NTSTATUS OpenFile(std::u16string_view path, std::uint32_t desiredAccess, const CallerIdentity& caller,
                  FxFileObject** out) {
  *out = nullptr;
  auto [objectName, rest] = SplitObjectName(KernelPath(path));
  FxDevice* device;
  std::uint32_t granted = 0;
  {
    std::lock_guard lock(FrameworkMutex());
    device = FindDeviceLocked(objectName);
    if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (device->wdm.initializing) return STATUS_NO_SUCH_DEVICE;
    // Without the secure-open characteristic an open of a name below the
    // device bypasses the device's security descriptor, as on the platform.
    bool checked = rest.empty() || (device->wdm.characteristics & FILE_DEVICE_SECURE_OPEN) != 0;
    if (checked) {
      auto access = AccessCheck(device->security, caller, desiredAccess);
      if (!access) return STATUS_ACCESS_DENIED;
      granted = *access;
    } else {
      granted = desiredAccess == 0 ? 0 : FILE_ALL_ACCESS;
    }
    if (device->wdm.exclusive && device->openFiles != 0) return STATUS_ACCESS_DENIED;
    ++device->openFiles;
  }
  auto undoOpen = [device] {
    std::lock_guard lock(FrameworkMutex());
    --device->openFiles;
  };
  FxFileObject* file = NewFileObject(device);
  if (file == nullptr) {
    undoOpen();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  file->grantedAccess = granted;
  auto* request = NewFrameworkObject<FxRequest>();
  if (request == nullptr) {
    FreeFileObject(file);
    undoOpen();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  request->kind = RequestKind::Create;
  request->file = file;
  NTSTATUS createStatus = STATUS_PENDING;
  request->completed = [&createStatus](FxRequest*, NTSTATUS status, std::uint64_t) { createStatus = status; };
  if (device->fileConfig.create != nullptr) {
    device->fileConfig.create(device, request, file);
  } else {
    RequestComplete(request, STATUS_SUCCESS);
  }
  // Creates are completed by the callback before it returns here.
  if (createStatus == STATUS_PENDING) BugCheck(WDF_VIOLATION, "create request left pending");
  DeleteFrameworkObject(request);
  if (!NtSuccess(createStatus)) {
    FreeFileObject(file);
    undoOpen();
    return createStatus;
  }
  *out = file;
  return STATUS_SUCCESS;
}

void DeviceIoControlFile(FxFileObject* file, std::uint32_t code, std::span<const std::uint8_t> input,
                         std::uint32_t outputLength, IoCompletionRoutine completion) {
  {
    std::lock_guard lock(FrameworkMutex());
    if (file->cleanedUp) {
      Complete(completion, STATUS_INVALID_HANDLE);
      return;
    }
  }
  const std::uint32_t access = AccessFromCtlCode(code);
  if (((access & FILE_READ_ACCESS) && !(file->grantedAccess & FILE_READ_DATA)) ||
      ((access & FILE_WRITE_ACCESS) && !(file->grantedAccess & FILE_WRITE_DATA))) {
    Complete(completion, STATUS_ACCESS_DENIED);
    return;
  }
  if (MethodFromCtlCode(code) != METHOD_BUFFERED) {
    Complete(completion, STATUS_NOT_SUPPORTED);
    return;
  }
  const std::size_t bufferLength = std::max<std::size_t>(input.size(), outputLength);
  if (bufferLength > kMaxSystemBufferLength) {
    Complete(completion, STATUS_INSUFFICIENT_RESOURCES);
    return;
  }
  auto* request = NewFrameworkObject<FxRequest>();
  if (request == nullptr) {
    Complete(completion, STATUS_INSUFFICIENT_RESOURCES);
    return;
  }
  if (bufferLength != 0) {
    request->systemBuffer = static_cast<std::uint8_t*>(
        AllocatePoolWithTag(PoolType::NonPagedPoolNx, bufferLength, kSystemBufferTag));
    if (request->systemBuffer == nullptr) {
      DeleteFrameworkObject(request);
      Complete(completion, STATUS_INSUFFICIENT_RESOURCES);
      return;
    }
    // The pool hands the buffer out filled with its uninitialized pattern.
    if (!input.empty()) std::memcpy(request->systemBuffer, input.data(), input.size());
  }
  request->kind = RequestKind::DeviceControl;
  request->file = file;
  request->code = code;
  request->inputLength = input.size();
  request->outputLength = outputLength;
  request->completed = [completion = std::move(completion)](FxRequest* done, NTSTATUS status,
                                                            std::uint64_t information) {
    IoCompletion result{status, information, {}};
    bool copy = !IsNtError(status) || CurrentErrorOutput() == ErrorOutput::Copy;
    std::size_t count = std::min<std::uint64_t>(information, done->outputLength);
    if (copy && count != 0) result.output.assign(done->systemBuffer, done->systemBuffer + count);
    if (done->systemBuffer != nullptr) FreePoolWithTag(done->systemBuffer, kSystemBufferTag);
    DeleteFrameworkObject(done);
    completion(std::move(result));
  };
  bool closed;
  {
    std::lock_guard lock(FrameworkMutex());
    closed = file->cleanedUp;
    if (!closed) file->outstanding.push_back(request);
  }
  if (closed) {
    // The handle was closed while the request was being built; the routine
    // frees the request.
    auto routine = std::move(request->completed);
    routine(request, STATUS_INVALID_HANDLE, 0);
    return;
  }
  PresentRequest(request);
}

void CancelFileIo(FxFileObject* file) { CancelFileRequests(file); }

void CloseFile(FxFileObject* file) {
  {
    std::lock_guard lock(FrameworkMutex());
    if (file->cleanedUp) BugCheck(WDF_VIOLATION, "handle closed twice");
    file->cleanedUp = true;
    file->closing = true;
  }
  if (file->device->fileConfig.cleanup != nullptr) file->device->fileConfig.cleanup(file);
  CancelFileRequests(file);
  bool closeNow;
  {
    std::lock_guard lock(FrameworkMutex());
    file->closing = false;
    closeNow = ClaimCloseLocked(file);
  }
  if (closeNow) RunClose(file);
}

}  // namespace quill::platform::kernel
