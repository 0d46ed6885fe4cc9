// The drivers quillhost carries, loaded into its stand-in kernel when the
// service manager starts their kernel service. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "driver/test_interface.h"
#include "platform/service_manager_model.h"

namespace quill::host {

class KernelDrivers {
 public:
  // Runs the DriverEntry of the driver named by the service's image (its
  // file name without extension) under the service's name.
  // ERROR_FILE_NOT_FOUND for a driver quillhost does not carry, else the
  // Win32 error of DriverEntry's status.
  platform::Win32Error Load(const platform::ServiceDefinition& service);
  // Runs the driver's unload. ERROR_BUSY while a handle to its device is
  // open, ERROR_SERVICE_NOT_ACTIVE when it is not loaded.
  platform::Win32Error Unload(const platform::ServiceDefinition& service);
  // Raises the notification bits of quilldrv (the test control interface);
  // ERROR_SERVICE_NOT_ACTIVE when it is not loaded. Holds off an unload.
  platform::Win32Error RaiseNotification(std::uint64_t bits);
  // What quilldrv holds now (the test control interface):
  // ERROR_SERVICE_NOT_ACTIVE when it is not loaded.
  using QuilldrvState = drv::SettingsSnapshot;
  platform::Win32Error ReadQuilldrvState(QuilldrvState* state);
  // The identity contract version the device answers in place of quilldrv's
  // own (a scenario playing another driver build); none by default.
  void AnswerIdentityContract(std::uint32_t version);
  std::optional<std::uint32_t> IdentityContractAnswer();
  // Unloads every driver still loaded (the daemon's exit, after every
  // device connection closed).
  void UnloadAll();

 private:
  std::mutex mutex_;
  std::set<std::u16string> loaded_;  // guarded by mutex_: service names
  std::optional<std::uint32_t> identityContract_;  // guarded by mutex_
};

}  // namespace quill::host
