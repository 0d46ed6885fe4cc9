// The kernel-mode driver framework: a framework driver object with its unload
// callback, control devices (name, symbolic link, security descriptor, I/O
// type, characteristics), file objects with create and close callbacks and a
// typed context, I/O queues (parallel: requests presented on the callers'
// threads at once; manual: requests wait until the driver takes them) and
// requests with buffered input and output and completion.
//
// Threads: every callback runs at PASSIVE_LEVEL on the thread that caused it
// (the opener, the sender of a request, the canceller, the closer, the
// unloader). Misuse that the real framework stops on (completing a request
// twice or while it is in a queue, reporting more bytes than the output
// buffer holds) is a bug check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/status.h"

namespace quill::platform::kernel {

struct DriverObject;  // kernel_io_manager.h
struct FxDriver;
struct FxDeviceInit;
struct FxDevice;
struct FxQueue;
struct FxRequest;
struct FxFileObject;

// What the kernel knows of a device (the framework's underlying device object).
struct DeviceObject {
  std::uint32_t characteristics = 0;
  bool exclusive = false;
  bool initializing = true;  // cleared by ControlFinishInitializing
};

inline constexpr std::uint32_t FILE_DEVICE_SECURE_OPEN = 0x00000100;

// A framework object context type: the object carries one zero-filled
// block of this size, found again with FileObjectGetTypedContext.
struct ContextTypeInfo {
  std::size_t size;
};
template <typename T>
struct ContextType {
  static_assert(std::is_trivial_v<T>, "contexts are zero-filled memory");
  static constexpr ContextTypeInfo info{sizeof(T)};
};
template <typename T>
const ContextTypeInfo* ContextTypeOf() {
  return &ContextType<T>::info;
}

using EvtDriverUnload = void (*)(FxDriver* driver);
using EvtDeviceFileCreate = void (*)(FxDevice* device, FxRequest* request, FxFileObject* file);
using EvtFileClose = void (*)(FxFileObject* file);
using EvtFileCleanup = void (*)(FxFileObject* file);
using EvtIoDeviceControl = void (*)(FxQueue* queue, FxRequest* request, std::size_t outputLength,
                                    std::size_t inputLength, std::uint32_t ioControlCode);
using EvtIoCanceledOnQueue = void (*)(FxQueue* queue, FxRequest* request);

// Driver object. Only non-PnP drivers exist here; a PnP configuration fails
// with STATUS_NOT_SUPPORTED.
struct FxDriverConfig {
  EvtDriverUnload unload = nullptr;
  bool nonPnp = false;
};
NTSTATUS CreateFrameworkDriver(DriverObject* driver, const FxDriverConfig& config, FxDriver** out);

// Control-device initialization. Null when memory is short or the SDDL
// text cannot be read. The init is freed by FreeDeviceInit, or consumed by
// a successful CreateDevice.
FxDeviceInit* AllocateControlDeviceInit(FxDriver* driver, std::u16string_view sddl);
void FreeDeviceInit(FxDeviceInit* init);
void DeviceInitSetExclusive(FxDeviceInit* init, bool exclusive);
enum class IoType { Buffered, Direct, Neither };
void DeviceInitSetIoType(FxDeviceInit* init, IoType type);
void DeviceInitSetCharacteristics(FxDeviceInit* init, std::uint32_t characteristics, bool orInValues);
NTSTATUS DeviceInitAssignName(FxDeviceInit* init, std::u16string_view name);

enum class FileObjectClass { NotRequired, CannotUseFsContexts };
struct FxFileObjectConfig {
  EvtDeviceFileCreate create = nullptr;  // none: every open succeeds
  EvtFileClose close = nullptr;
  EvtFileCleanup cleanup = nullptr;
  bool autoForwardCleanupClose = false;  // default forwarding, recorded only (no lower driver)
  FileObjectClass fileObjectClass = FileObjectClass::CannotUseFsContexts;
  const ContextTypeInfo* context = nullptr;
};
void DeviceInitSetFileObjectConfig(FxDeviceInit* init, const FxFileObjectConfig& config);

// Creates the device (still initializing: opens fail until
// ControlFinishInitializing). On success *init is consumed and set to null.
// STATUS_OBJECT_NAME_COLLISION for a name in use; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS CreateDevice(FxDeviceInit** init, FxDevice** device);
NTSTATUS CreateSymbolicLink(FxDevice* device, std::u16string_view linkName);
void ControlFinishInitializing(FxDevice* device);
DeviceObject* DeviceWdmGetDeviceObject(FxDevice* device);
// Deletes the device with its queues, name and links.
void DeleteDevice(FxDevice* device);

// Queues. A parallel queue presents each request to its device-control
// callback at once; a manual queue keeps them until retrieved. Sequential
// queues and a limit on presented requests are not provided
// (STATUS_NOT_SUPPORTED).
enum class DispatchType { Sequential, Parallel, Manual };
struct FxQueueConfig {
  DispatchType dispatch = DispatchType::Parallel;
  bool defaultQueue = false;
  bool powerManaged = true;  // a control device has no power states; recorded only
  std::uint32_t maxPresented = 0;  // 0 unlimited
  EvtIoDeviceControl deviceControl = nullptr;
  EvtIoCanceledOnQueue canceledOnQueue = nullptr;  // none: the framework completes STATUS_CANCELLED
};
NTSTATUS CreateIoQueue(FxDevice* device, const FxQueueConfig& config, FxQueue** queue);
FxDevice* QueueGetDevice(FxQueue* queue);

// File objects.
void* FileObjectGetContext(FxFileObject* file, const ContextTypeInfo* type);
template <typename T>
T* FileObjectGetTypedContext(FxFileObject* file) {
  return static_cast<T*>(FileObjectGetContext(file, ContextTypeOf<T>()));
}

// Requests.
FxFileObject* RequestGetFileObject(FxRequest* request);
// Moves a request the driver owns into a manual queue of the same device. A
// request whose cancellation was asked for is cancelled there at once.
NTSTATUS RequestForwardToIoQueue(FxRequest* request, FxQueue* queue);
// STATUS_NO_MORE_ENTRIES when the manual queue is empty.
NTSTATUS IoQueueRetrieveNextRequest(FxQueue* queue, FxRequest** request);
// Puts a retrieved request back at the head of its manual queue.
NTSTATUS RequestRequeue(FxRequest* request);
// The buffered I/O system buffer: input and output share it, so the input
// must be read before output is written. STATUS_BUFFER_TOO_SMALL when the
// caller's length is below `minimumRequired` (also for a missing buffer).
NTSTATUS RequestRetrieveInputBuffer(FxRequest* request, std::size_t minimumRequired, void** buffer,
                                    std::size_t* length);
NTSTATUS RequestRetrieveOutputBuffer(FxRequest* request, std::size_t minimumRequired, void** buffer,
                                     std::size_t* length);
void RequestComplete(FxRequest* request, NTSTATUS status);
void RequestCompleteWithInformation(FxRequest* request, NTSTATUS status, std::uint64_t information);
bool RequestIsCanceled(FxRequest* request);

}  // namespace quill::platform::kernel
