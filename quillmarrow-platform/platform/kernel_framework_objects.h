// Inside the kernel stand-in: the framework objects behind the handles of
// kernel_framework.h, and what the I/O manager does with them. All fields
// marked "framework lock" are guarded by FrameworkMutex(); callbacks into a
// driver are never made while it is held.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel_framework.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_security.h"

namespace quill::platform::kernel {

std::mutex& FrameworkMutex();

struct FxDriver {
  DriverObject* driver = nullptr;
  FxDriverConfig config;
  std::vector<FxDevice*> devices;  // framework lock
};

struct FxDeviceInit {
  FxDriver* driver = nullptr;
  SecurityDescriptor security;
  bool exclusive = false;
  IoType ioType = IoType::Buffered;
  std::uint32_t characteristics = 0;
  std::u16string name;
  FxFileObjectConfig fileConfig;
};

struct FxDevice {
  FxDriver* driver = nullptr;
  DeviceObject wdm;
  SecurityDescriptor security;
  IoType ioType = IoType::Buffered;
  std::u16string name;
  std::vector<std::u16string> links;
  FxFileObjectConfig fileConfig;
  std::vector<FxQueue*> queues;
  FxQueue* defaultQueue = nullptr;
  int openFiles = 0;  // framework lock
};

struct FxQueue {
  FxDevice* device = nullptr;
  FxQueueConfig config;
  std::deque<FxRequest*> requests;  // framework lock (manual queues)
};

struct FxFileObject {
  FxDevice* device = nullptr;
  std::uint32_t grantedAccess = 0;
  void* context = nullptr;
  // Framework lock:
  std::vector<FxRequest*> outstanding;  // device-control requests not yet completed
  bool cleanedUp = false;               // the handle was closed
  bool closing = false;                 // CloseFile is still cancelling: nobody else claims the close
  bool closed = false;                  // the close callback has been chosen to run
};

enum class RequestKind { Create, DeviceControl };
enum class RequestState { DriverOwned, Queued, Completed };

struct FxRequest {
  RequestKind kind = RequestKind::DeviceControl;
  FxFileObject* file = nullptr;
  std::uint32_t code = 0;
  std::uint8_t* systemBuffer = nullptr;
  std::size_t inputLength = 0;
  std::size_t outputLength = 0;
  // Framework lock:
  RequestState state = RequestState::DriverOwned;
  FxQueue* queue = nullptr;  // the queue that presented or last held it
  bool cancelRequested = false;
  // Called once, after the request left every list, with the final status.
  std::function<void(FxRequest*, NTSTATUS status, std::uint64_t information)> completed;
};

// Allocation of framework objects from the pool, so that injected failures
// reach them too. Null on failure.
inline constexpr std::uint32_t kFrameworkTag = PoolTag("FxOb");
template <typename T>
T* NewFrameworkObject() {
  void* memory = AllocatePoolWithTag(PoolType::NonPagedPoolNx, sizeof(T), kFrameworkTag);
  return memory == nullptr ? nullptr : new (memory) T();
}
template <typename T>
void DeleteFrameworkObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  FreePoolWithTag(object, kFrameworkTag);
}

// Device namespace: a device by kernel name ("\Device\X") or through a link
// ("\DosDevices\X"); case-insensitive. Caller holds the framework lock.
FxDevice* FindDeviceLocked(std::u16string_view name);

// The I/O manager's part in the request flow.
// Presents a new device-control request to the device's default queue.
void PresentRequest(FxRequest* request);
// Marks every outstanding request of the file cancelled and cancels those
// that wait in a queue.
void CancelFileRequests(FxFileObject* file);
// Closing: once the handle is closed and the file's last request has
// completed, exactly one caller claims the close (under the framework lock)
// and then runs it: the driver's close callback, then the file is freed.
bool ClaimCloseLocked(FxFileObject* file);
void RunClose(FxFileObject* file);
// A file object with its zero-filled context, or null; freed by
// FreeFileObject (a failed create) or by RunClose.
FxFileObject* NewFileObject(FxDevice* device);
void FreeFileObject(FxFileObject* file);

}  // namespace quill::platform::kernel
