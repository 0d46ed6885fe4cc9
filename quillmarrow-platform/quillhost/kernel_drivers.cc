#include "quillhost/kernel_drivers.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/kernel_io_manager.h"

namespace quill::host {
namespace {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;

// The service's image, or the one of that name in the drivers folder.
std::string ImagePath(const std::string& imagePath) {
  std::error_code error;
  if (fs::exists(imagePath, error)) return imagePath;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return (program.parent_path() / "drivers" / fs::path(imagePath).filename()).string();
}

template <typename Routine>
Routine Symbol(void* image, const char* name) {
  return reinterpret_cast<Routine>(::dlsym(image, name));
}

}  // namespace

platform::Win32Error KernelDrivers::Load(const platform::ServiceDefinition& service) {
  std::lock_guard lock(mutex_);
  const std::string path = ImagePath(service.imagePath);
  auto image = images_.find(path);
  if (image == images_.end()) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return platform::ERROR_FILE_NOT_FOUND;
    const Image opened{Symbol<kernel::DriverEntryRoutine>(handle, kernel::kDriverEntrySymbol),
                       Symbol<kernel::DriverTestNotifyRoutine>(handle, kernel::kDriverTestNotifySymbol),
                       Symbol<kernel::DriverTestStateRoutine>(handle, kernel::kDriverTestStateSymbol)};
    if (opened.entry == nullptr) {
      ::dlclose(handle);
      return platform::ERROR_PROC_NOT_FOUND;
    }
    image = images_.emplace(path, opened).first;
  }
  const platform::NTSTATUS status = kernel::LoadDriver(service.name, image->second.entry);
  if (!platform::NtSuccess(status)) return platform::Win32ErrorFromNtStatus(status);
  loaded_[service.name] = &image->second;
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

const KernelDrivers::Image* KernelDrivers::TestControlLocked() const {
  for (const auto& [name, image] : loaded_) {
    if (image->notify != nullptr && image->state != nullptr) return image;
  }
  return nullptr;
}

platform::Win32Error KernelDrivers::RaiseNotification(std::uint64_t bits) {
  std::lock_guard lock(mutex_);
  const Image* image = TestControlLocked();
  if (image == nullptr) return platform::ERROR_SERVICE_NOT_ACTIVE;
  image->notify(bits);
  return platform::ERROR_SUCCESS;
}

platform::Win32Error KernelDrivers::ReadDriverState(std::string* stateText) {
  std::lock_guard lock(mutex_);
  const Image* image = TestControlLocked();
  if (image == nullptr) return platform::ERROR_SERVICE_NOT_ACTIVE;
  stateText->resize(image->state(nullptr, 0));
  image->state(stateText->data(), stateText->size());
  return platform::ERROR_SUCCESS;
}

void KernelDrivers::SetIoctlAnswers(IoctlAnswers answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

IoctlAnswers KernelDrivers::Answers() {
  std::lock_guard lock(mutex_);
  return answers_;
}

void KernelDrivers::UnloadAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [name, image] : loaded_) kernel::UnloadDriver(name);
  loaded_.clear();
}

}  // namespace quill::host
