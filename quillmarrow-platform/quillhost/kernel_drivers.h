// The machine's kernel drivers: a kernel service's image is a shared object
// (platform/kernel_driver_image.h) that is loaded into the stand-in kernel
// when the service manager starts the service. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel_driver_image.h"
#include "platform/kernel_io_manager.h"
#include "platform/service_manager_model.h"

namespace quill::host {

// Answers a test machine's devices give to control codes in place of their
// driver (a scenario playing another driver build): code -> output bytes.
using IoctlAnswers = std::map<std::uint32_t, std::vector<std::uint8_t>>;

class KernelDrivers {
 public:
  // Opens the service's image and runs its DriverEntry under the service's
  // name. An image that is not where the service says is taken from the
  // drivers folder beside the running program (the machine's
  // System32\drivers). ERROR_FILE_NOT_FOUND for an image that cannot be
  // opened, ERROR_PROC_NOT_FOUND for one without DriverEntry, else the
  // Win32 error of DriverEntry's status.
  platform::Win32Error Load(const platform::ServiceDefinition& service);
  // Runs the driver's unload. ERROR_BUSY while a handle to its device is
  // open, ERROR_SERVICE_NOT_ACTIVE when it is not loaded.
  platform::Win32Error Unload(const platform::ServiceDefinition& service);
  // The test control interface of the first loaded driver that has one:
  // ERROR_SERVICE_NOT_ACTIVE when none does. Each holds off an unload.
  platform::Win32Error RaiseNotification(std::uint64_t bits);
  // What that driver holds, as the text of one JSON object.
  platform::Win32Error ReadDriverState(std::string* stateText);
  void SetIoctlAnswers(IoctlAnswers answers);
  IoctlAnswers Answers();
  // Unloads every driver still loaded (the daemon's exit, after every
  // device connection closed).
  void UnloadAll();

 private:
  struct Image {
    platform::kernel::DriverEntryRoutine entry = nullptr;
    platform::kernel::DriverTestNotifyRoutine notify = nullptr;
    platform::kernel::DriverTestStateRoutine state = nullptr;
  };
  // The image of the first loaded driver with a test control interface.
  const Image* TestControlLocked() const;

  std::mutex mutex_;
  // Opened images stay mapped for the daemon's life; a driver loaded again
  // runs the same image. Guarded by mutex_.
  std::map<std::string, Image> images_;
  std::map<std::u16string, const Image*> loaded_;  // guarded by mutex_: by service name
  IoctlAnswers answers_;                          // guarded by mutex_
};

}  // namespace quill::host
