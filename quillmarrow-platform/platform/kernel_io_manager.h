// The kernel's I/O manager and driver loader, independent of how user mode
// reaches it: loading and unloading a driver (DriverEntry, unload), and the
// four things a user-mode handle does with a device: open, device I/O
// control, cancel every request of the handle, close. A transport (the
// in-process device I/O provider, or the simulated machine's socket) calls
// these on behalf of a user-mode program.
//
// Buffered I/O: the input is copied into a system buffer of max(input,
// output) bytes; on completion the first `information` bytes of it are
// returned, on a success or warning status always, on an error status only
// when SetErrorOutput(ErrorOutput::Copy) is in force (the real I/O manager
// returns none). The byte count itself is reported with every status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel_framework.h"
#include "platform/kernel_security.h"
#include "platform/status.h"

namespace quill::platform::kernel {

// One loaded driver.
struct DriverObject {
  std::u16string serviceName;
  FxDriver* framework = nullptr;  // set by CreateFrameworkDriver
};

using DriverEntryRoutine = NTSTATUS (*)(DriverObject* driver, std::u16string_view registryPath);

// Runs DriverEntry with the registry path
// "\Registry\Machine\System\CurrentControlSet\Services\<name>". On failure
// everything the driver made through the framework is deleted and the
// status is returned. STATUS_IMAGE_ALREADY_LOADED when loaded already.
NTSTATUS LoadDriver(std::u16string_view serviceName, DriverEntryRoutine entry);
// Runs the framework unload callback, then deletes what is left of the
// driver's framework objects. STATUS_DEVICE_BUSY while a handle to one of
// its devices is open (the handle holds the driver); STATUS_OBJECT_NAME_NOT_FOUND
// when the driver is not loaded.
NTSTATUS UnloadDriver(std::u16string_view serviceName);
bool IsDriverLoaded(std::u16string_view serviceName);

enum class ErrorOutput { Discard, Copy };
void SetErrorOutput(ErrorOutput mode);
ErrorOutput CurrentErrorOutput();

struct IoCompletion {
  NTSTATUS status = STATUS_SUCCESS;
  std::uint64_t information = 0;       // the byte count
  std::vector<std::uint8_t> output;    // the bytes returned to the caller
};
// Called exactly once per request, on the thread that completes it (which
// may be the sender's, before DeviceIoControlFile returns).
using IoCompletionRoutine = std::function<void(IoCompletion)>;

// Opens "\\.\Name", "\DosDevices\Name", "\??\Name" or "\Device\Name",
// optionally followed by "\more". STATUS_OBJECT_NAME_NOT_FOUND for no such
// device, STATUS_NO_SUCH_DEVICE while it is still initializing,
// STATUS_ACCESS_DENIED when its security descriptor refuses the caller (or
// an exclusive device is open), STATUS_INSUFFICIENT_RESOURCES, or the status
// of the driver's create callback.
NTSTATUS OpenFile(std::u16string_view path, std::uint32_t desiredAccess, const CallerIdentity& caller,
                  FxFileObject** file);
// The largest system buffer the I/O manager allocates for one request,
// well above the largest output a driver of this system returns (a realtime
// snapshot stays below 16 MiB).
inline constexpr std::size_t kMaxSystemBufferLength = 64u << 20;

// Sends a buffered I/O control request. The code's required access must
// have been granted at open (else STATUS_ACCESS_DENIED); only
// METHOD_BUFFERED codes are carried (else STATUS_NOT_SUPPORTED). A request
// whose input or output length passes kMaxSystemBufferLength completes with
// STATUS_INSUFFICIENT_RESOURCES, as a system buffer the pool cannot give.
void DeviceIoControlFile(FxFileObject* file, std::uint32_t code, std::span<const std::uint8_t> input,
                         std::uint32_t outputLength, IoCompletionRoutine completion);
// CancelIoEx for every request of the handle: queued requests are cancelled
// now; requests the driver holds are marked and cancelled when they enter a
// queue again.
void CancelFileIo(FxFileObject* file);
// Closes the handle: its requests are cancelled as above, and the driver's
// close callback runs once the last of them has completed (perhaps later,
// on the completing thread). The file object must not be used after.
void CloseFile(FxFileObject* file);

}  // namespace quill::platform::kernel
