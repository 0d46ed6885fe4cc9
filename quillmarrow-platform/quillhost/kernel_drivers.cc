#include "quillhost/kernel_drivers.h"

#include <string_view>

#include "driver/driver_entry.h"
#include "driver/test_interface.h"
#include "platform/kernel_io_manager.h"

namespace quill::host {
namespace {

namespace kernel = platform::kernel;

kernel::DriverEntryRoutine EntryOf(std::string_view imagePath) {
  std::string_view file = imagePath.substr(imagePath.find_last_of('/') + 1);
  file = file.substr(0, file.find('.'));
  if (file == "quilldrv") return quill::drv::DriverEntry;
  return nullptr;
}

}  // namespace

platform::Win32Error KernelDrivers::Load(const platform::ServiceDefinition& service) {
  const kernel::DriverEntryRoutine entry = EntryOf(service.imagePath);
  if (entry == nullptr) return platform::ERROR_FILE_NOT_FOUND;
  std::lock_guard lock(mutex_);
  const platform::NTSTATUS status = kernel::LoadDriver(service.name, entry);
  if (!platform::NtSuccess(status)) return platform::Win32ErrorFromNtStatus(status);
  loaded_.insert(service.name);
  return platform::ERROR_SUCCESS;
}

platform::Win32Error KernelDrivers::Unload(const platform::ServiceDefinition& service) {
  std::lock_guard lock(mutex_);
  if (!loaded_.count(service.name)) return platform::ERROR_SERVICE_NOT_ACTIVE;
  const platform::NTSTATUS status = kernel::UnloadDriver(service.name);
  if (status == platform::STATUS_DEVICE_BUSY) return platform::ERROR_BUSY;
  if (!platform::NtSuccess(status)) return platform::Win32ErrorFromNtStatus(status);
  loaded_.erase(service.name);
  return platform::ERROR_SUCCESS;
}

platform::Win32Error KernelDrivers::RaiseNotification(std::uint64_t bits) {
  std::lock_guard lock(mutex_);
  if (!loaded_.count(quill::drv::kDriverServiceName)) return platform::ERROR_SERVICE_NOT_ACTIVE;
  quill::drv::RaiseTestNotificationBits(bits);
  return platform::ERROR_SUCCESS;
}

platform::Win32Error KernelDrivers::ReadQuilldrvState(QuilldrvState* state) {
  std::lock_guard lock(mutex_);
  if (!loaded_.count(quill::drv::kDriverServiceName)) return platform::ERROR_SERVICE_NOT_ACTIVE;
  *state = drv::ReadSettingsSnapshot();
  return platform::ERROR_SUCCESS;
}

void KernelDrivers::AnswerIdentityContract(std::uint32_t version) {
  std::lock_guard lock(mutex_);
  identityContract_ = version;
}

std::optional<std::uint32_t> KernelDrivers::IdentityContractAnswer() {
  std::lock_guard lock(mutex_);
  return identityContract_;
}

void KernelDrivers::UnloadAll() {
  std::lock_guard lock(mutex_);
  for (const auto& name : loaded_) kernel::UnloadDriver(name);
  loaded_.clear();
}

}  // namespace quill::host
