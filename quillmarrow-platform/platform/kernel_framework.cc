// Framework objects: driver, device init, device, queues, file contexts and
// the request operations a driver calls.
#include <algorithm>
#include <cstring>

#include "platform/kernel_bugcheck.h"
#include "platform/kernel_framework_objects.h"
#include "platform/kernel_io_manager.h"
#include "platform/text.h"

namespace quill::platform::kernel {

namespace {

constexpr std::uint32_t kContextTag = PoolTag("FxCx");

std::u16string UpperName(std::u16string_view name) {
  std::u16string upper(name);
  for (auto& unit : upper) unit = ToUpperUnit(unit);
  return upper;
}

// Kernel names of devices and links, upper-cased.
struct Namespace {
  std::vector<std::pair<std::u16string, FxDevice*>> devices;
  std::vector<std::pair<std::u16string, std::u16string>> links;  // link -> device name
};
Namespace& TheNamespace() {
  static Namespace* names = new Namespace;
  return *names;
}

// The queue and the request list hold the request; take it out of both
// bookkeeping places the framework keeps for cancellation.
void CancelQueued(std::vector<FxRequest*>& cancelled) {
  for (FxRequest* request : cancelled) {
    FxQueue* queue = request->queue;
    if (queue->config.canceledOnQueue != nullptr) {
      queue->config.canceledOnQueue(queue, request);
    } else {
      RequestComplete(request, STATUS_CANCELLED);
    }
  }
}

// Caller holds the framework lock. A request whose cancellation was asked for
// leaves the queue again at once and is returned for cancelling.
void EnqueueLocked(FxRequest* request, FxQueue* queue, bool atHead, std::vector<FxRequest*>& cancelled) {
  request->queue = queue;
  if (request->cancelRequested) {
    cancelled.push_back(request);
    return;
  }
  request->state = RequestState::Queued;
  if (atHead) queue->requests.push_front(request); else queue->requests.push_back(request);
}

}  // namespace

std::mutex& FrameworkMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

FxDevice* FindDeviceLocked(std::u16string_view name) {
  Namespace& names = TheNamespace();
  std::u16string upper = UpperName(name);
  for (const auto& [link, target] : names.links) {
    if (link == upper) {
      upper = target;
      break;
    }
  }
  for (const auto& [deviceName, device] : names.devices) {
    if (deviceName == upper) return device;
  }
  return nullptr;
}

NTSTATUS CreateFrameworkDriver(DriverObject* driver, const FxDriverConfig& config, FxDriver** out) {
  *out = nullptr;
  if (!config.nonPnp) return STATUS_NOT_SUPPORTED;
  if (driver->framework != nullptr) return STATUS_INVALID_DEVICE_STATE;
  auto* framework = NewFrameworkObject<FxDriver>();
  if (framework == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  framework->driver = driver;
  framework->config = config;
  driver->framework = framework;
  *out = framework;
  return STATUS_SUCCESS;
}

FxDeviceInit* AllocateControlDeviceInit(FxDriver* driver, std::u16string_view sddl) {
  auto security = ParseSddl(sddl);
  if (!security) return nullptr;
  auto* init = NewFrameworkObject<FxDeviceInit>();
  if (init == nullptr) return nullptr;
  init->driver = driver;
  init->security = std::move(*security);
  return init;
}

void FreeDeviceInit(FxDeviceInit* init) { DeleteFrameworkObject(init); }

void DeviceInitSetExclusive(FxDeviceInit* init, bool exclusive) { init->exclusive = exclusive; }
void DeviceInitSetIoType(FxDeviceInit* init, IoType type) { init->ioType = type; }

void DeviceInitSetCharacteristics(FxDeviceInit* init, std::uint32_t characteristics, bool orInValues) {
  init->characteristics = orInValues ? (init->characteristics | characteristics) : characteristics;
}

NTSTATUS DeviceInitAssignName(FxDeviceInit* init, std::u16string_view name) {
  if (name.empty() || name.front() != u'\\') return STATUS_INVALID_PARAMETER;
  init->name = std::u16string(name);
  return STATUS_SUCCESS;
}

void DeviceInitSetFileObjectConfig(FxDeviceInit* init, const FxFileObjectConfig& config) {
  init->fileConfig = config;
}

NTSTATUS CreateDevice(FxDeviceInit** init, FxDevice** out) {
  *out = nullptr;
  FxDeviceInit* source = *init;
  // Only named control devices with buffered I/O exist here.
  if (source->name.empty() || source->ioType != IoType::Buffered) return STATUS_NOT_SUPPORTED;
  auto* device = NewFrameworkObject<FxDevice>();
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  device->driver = source->driver;
  device->wdm.characteristics = source->characteristics;
  device->wdm.exclusive = source->exclusive;
  device->security = source->security;
  device->ioType = source->ioType;
  device->name = source->name;
  device->fileConfig = source->fileConfig;
  {
    std::lock_guard lock(FrameworkMutex());
    if (FindDeviceLocked(device->name) != nullptr) {
      DeleteFrameworkObject(device);
      return STATUS_OBJECT_NAME_COLLISION;
    }
    TheNamespace().devices.emplace_back(UpperName(device->name), device);
    device->driver->devices.push_back(device);
  }
  FreeDeviceInit(source);
  *init = nullptr;
  *out = device;
  return STATUS_SUCCESS;
}

NTSTATUS CreateSymbolicLink(FxDevice* device, std::u16string_view linkName) {
  std::lock_guard lock(FrameworkMutex());
  std::u16string upper = UpperName(linkName);
  Namespace& names = TheNamespace();
  for (const auto& [link, target] : names.links) {
    if (link == upper) return STATUS_OBJECT_NAME_COLLISION;
  }
  names.links.emplace_back(upper, UpperName(device->name));
  device->links.push_back(upper);
  return STATUS_SUCCESS;
}

void ControlFinishInitializing(FxDevice* device) {
  std::lock_guard lock(FrameworkMutex());
  device->wdm.initializing = false;
}

DeviceObject* DeviceWdmGetDeviceObject(FxDevice* device) { return &device->wdm; }

void DeleteDevice(FxDevice* device) {
  {
    std::lock_guard lock(FrameworkMutex());
    if (device->openFiles != 0) BugCheck(WDF_VIOLATION, "device deleted while files are open");
    Namespace& names = TheNamespace();
    std::u16string upper = UpperName(device->name);
    std::erase_if(names.devices, [&](const auto& entry) { return entry.second == device; });
    std::erase_if(names.links, [&](const auto& entry) { return entry.second == upper; });
    auto& devices = device->driver->devices;
    std::erase(devices, device);
  }
  for (FxQueue* queue : device->queues) {
    if (!queue->requests.empty()) BugCheck(WDF_VIOLATION, "queue deleted with requests in it");
    DeleteFrameworkObject(queue);
  }
  DeleteFrameworkObject(device);
}

NTSTATUS CreateIoQueue(FxDevice* device, const FxQueueConfig& config, FxQueue** out) {
  *out = nullptr;
  if (config.dispatch == DispatchType::Sequential || config.maxPresented != 0) return STATUS_NOT_SUPPORTED;
  if (config.defaultQueue && (config.dispatch == DispatchType::Manual || device->defaultQueue != nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* queue = NewFrameworkObject<FxQueue>();
  if (queue == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  queue->device = device;
  queue->config = config;
  std::lock_guard lock(FrameworkMutex());
  device->queues.push_back(queue);
  if (config.defaultQueue) device->defaultQueue = queue;
  *out = queue;
  return STATUS_SUCCESS;
}

FxDevice* QueueGetDevice(FxQueue* queue) { return queue->device; }

void* FileObjectGetContext(FxFileObject* file, const ContextTypeInfo* type) {
  if (type != file->device->fileConfig.context) BugCheck(WDF_VIOLATION, "file context of another type");
  return file->context;
}

FxFileObject* RequestGetFileObject(FxRequest* request) { return request->file; }

NTSTATUS RequestForwardToIoQueue(FxRequest* request, FxQueue* queue) {
  if (queue->config.dispatch != DispatchType::Manual) return STATUS_NOT_SUPPORTED;
  std::vector<FxRequest*> cancelled;
  {
    std::lock_guard lock(FrameworkMutex());
    if (request->state != RequestState::DriverOwned) BugCheck(WDF_VIOLATION, "forward of a request the driver does not own");
    if (request->file == nullptr || queue->device != request->file->device) return STATUS_INVALID_DEVICE_REQUEST;
    EnqueueLocked(request, queue, false, cancelled);
  }
  CancelQueued(cancelled);
  return STATUS_SUCCESS;
}

NTSTATUS IoQueueRetrieveNextRequest(FxQueue* queue, FxRequest** request) {
  *request = nullptr;
  if (queue->config.dispatch != DispatchType::Manual) return STATUS_INVALID_DEVICE_REQUEST;
  std::lock_guard lock(FrameworkMutex());
  if (queue->requests.empty()) return STATUS_NO_MORE_ENTRIES;
  FxRequest* next = queue->requests.front();
  queue->requests.pop_front();
  next->state = RequestState::DriverOwned;
  *request = next;
  return STATUS_SUCCESS;
}

NTSTATUS RequestRequeue(FxRequest* request) {
  std::vector<FxRequest*> cancelled;
  {
    std::lock_guard lock(FrameworkMutex());
    if (request->state != RequestState::DriverOwned) BugCheck(WDF_VIOLATION, "requeue of a request the driver does not own");
    FxQueue* queue = request->queue;
    if (queue == nullptr || queue->config.dispatch != DispatchType::Manual) return STATUS_INVALID_DEVICE_REQUEST;
    EnqueueLocked(request, queue, true, cancelled);
  }
  CancelQueued(cancelled);
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS RetrieveBuffer(FxRequest* request, std::size_t length, std::size_t minimumRequired, void** buffer,
                        std::size_t* outLength) {
  *buffer = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (request->kind != RequestKind::DeviceControl) return STATUS_INVALID_DEVICE_REQUEST;
  if (length == 0 || length < minimumRequired) return STATUS_BUFFER_TOO_SMALL;
  *buffer = request->systemBuffer;
  if (outLength != nullptr) *outLength = length;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RequestRetrieveInputBuffer(FxRequest* request, std::size_t minimumRequired, void** buffer,
                                    std::size_t* length) {
  return RetrieveBuffer(request, request->inputLength, minimumRequired, buffer, length);
}

NTSTATUS RequestRetrieveOutputBuffer(FxRequest* request, std::size_t minimumRequired, void** buffer,
                                     std::size_t* length) {
  return RetrieveBuffer(request, request->outputLength, minimumRequired, buffer, length);
}

void RequestComplete(FxRequest* request, NTSTATUS status) { RequestCompleteWithInformation(request, status, 0); }

void RequestCompleteWithInformation(FxRequest* request, NTSTATUS status, std::uint64_t information) {
  FxFileObject* file = request->file;
  bool closeNow = false;
  {
    std::lock_guard lock(FrameworkMutex());
    if (request->state == RequestState::Completed) BugCheck(WDF_VIOLATION, "request completed twice");
    if (request->state == RequestState::Queued) BugCheck(WDF_VIOLATION, "request completed while in a queue");
    if (request->kind == RequestKind::DeviceControl && !IsNtError(status) && information > request->outputLength) {
      BugCheck(WDF_VIOLATION, "request completed with more bytes than its output buffer holds");
    }
    request->state = RequestState::Completed;
    if (request->kind == RequestKind::DeviceControl) {
      std::erase(file->outstanding, request);
      closeNow = ClaimCloseLocked(file);
    }
  }
  auto completed = std::move(request->completed);
  completed(request, status, information);
  if (closeNow) RunClose(file);
}

bool RequestIsCanceled(FxRequest* request) {
  std::lock_guard lock(FrameworkMutex());
  return request->cancelRequested;
}

void PresentRequest(FxRequest* request) {
  FxDevice* device = request->file->device;
  FxQueue* queue = device->defaultQueue;
  if (queue == nullptr || queue->config.deviceControl == nullptr) {
    RequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
    return;
  }
  {
    std::lock_guard lock(FrameworkMutex());
    request->queue = queue;
  }
  queue->config.deviceControl(queue, request, request->outputLength, request->inputLength, request->code);
}

void CancelFileRequests(FxFileObject* file) {
  std::vector<FxRequest*> cancelled;
  {
    std::lock_guard lock(FrameworkMutex());
    for (FxRequest* request : file->outstanding) {
      request->cancelRequested = true;
      if (request->state != RequestState::Queued) continue;
      std::erase(request->queue->requests, request);
      request->state = RequestState::DriverOwned;
      cancelled.push_back(request);
    }
  }
  CancelQueued(cancelled);
}

bool ClaimCloseLocked(FxFileObject* file) {
  if (!file->cleanedUp || file->closing || file->closed || !file->outstanding.empty()) return false;
  file->closed = true;
  return true;
}

void RunClose(FxFileObject* file) {
  if (file->device->fileConfig.close != nullptr) file->device->fileConfig.close(file);
  {
    std::lock_guard lock(FrameworkMutex());
    --file->device->openFiles;
  }
  FreeFileObject(file);
}

void FreeFileObject(FxFileObject* file) {
  if (file->context != nullptr) FreePoolWithTag(file->context, kContextTag);
  DeleteFrameworkObject(file);
}

FxFileObject* NewFileObject(FxDevice* device) {
  auto* file = NewFrameworkObject<FxFileObject>();
  if (file == nullptr) return nullptr;
  file->device = device;
  const ContextTypeInfo* type = device->fileConfig.context;
  if (type != nullptr) {
    file->context = AllocatePoolWithTag(PoolType::NonPagedPoolNx, type->size, kContextTag);
    if (file->context == nullptr) {
      DeleteFrameworkObject(file);
      return nullptr;
    }
    std::memset(file->context, 0, type->size);
  }
  return file;
}

}  // namespace quill::platform::kernel
