#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/peer_processes.h"
#include "platform/posix_error.h"
#include "platform/process_descriptor.h"
#include "platform/process_table.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

// The longest link text the host gives for /proc/<pid>/exe is one page.
constexpr std::size_t kLinkCapacity = 4096;

enum class Liveness { Running, Ended, Failed };

// A pidfd turns readable when its process has ended.
Liveness PollProcess(int pidfd, int timeoutMs) {
  pollfd entry{pidfd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, timeoutMs);
  if (ready < 0) {
    return errno == EINTR ? Liveness::Running : Liveness::Failed;
  }
  if (ready == 0) {
    return Liveness::Running;
  }
  return (entry.revents & POLLIN) ? Liveness::Ended : Liveness::Failed;
}

bool HasEnded(int pidfd) { return PollProcess(pidfd, 0) != Liveness::Running; }

Liveness WaitUntil(int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int slice = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(left.count(), 0), INT_MAX));
    const Liveness state = PollProcess(pidfd, slice);
    if (state != Liveness::Running || slice == 0) {
      return state;
    }
  }
}

std::optional<std::string> ReadLink(const std::string& link, Win32Error* error) {
  std::string target(kLinkCapacity, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) {
    *error = Win32ErrorFromErrno(errno);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(length) == target.size()) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The image's host path, read only while the descriptor shows the process
// alive before and after: /proc/<pid> of a pid whose process ended may
// already show another program.
Win32Error ReadImageHostPath(const ProcessHandle& process, std::string* hostPath) {
  if (HasEnded(process.Descriptor())) {
    return ERROR_ACCESS_DENIED;
  }
  Win32Error error = ERROR_SUCCESS;
  auto target = ReadLink("/proc/" + std::to_string(process.Pid()) + "/exe", &error);
  if (HasEnded(process.Descriptor())) {
    return ERROR_ACCESS_DENIED;
  }
  if (!target) {
    return error;
  }
  *hostPath = std::move(*target);
  return ERROR_SUCCESS;
}

// The image of a table process: the record's path, or its device form.
std::u16string RecordImage(const MachineProcess& record, bool native) {
  if (!native) return record.image;
  return VolumeTable::DeviceNameForLetter(record.image[0]) + record.image.substr(2);
}

// The drive-letter path, or with `native` the device form, of a host path.
std::optional<std::u16string> WindowsPathOf(const std::string& hostPath, bool native) {
  const VolumeTable& volumes = VolumeTable::Current();
  auto path = volumes.ToWindowsPath(hostPath);
  if (!path || !native) {
    return path;
  }
  auto device = volumes.DeviceNameOfDrive(std::u16string_view(*path).substr(0, 2));
  if (!device) {
    return std::nullopt;
  }
  return *device + path->substr(2);
}

Win32Error CheckQueryRight(const ProcessHandle& process) {
  if (!process.IsOpen()) {
    return ERROR_INVALID_HANDLE;
  }
  return (process.GrantedAccess() & kProcessQueryRights) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

UniqueFd OpenHostDescriptor(std::uint32_t pid, Win32Error* error) {
  if (pid > static_cast<std::uint32_t>(INT_MAX)) {
    *error = ERROR_INVALID_PARAMETER;
    return UniqueFd();
  }
  UniqueFd own = OpenProcessDescriptor(pid);
  if (!own.IsValid()) {
    // ESRCH: no such process; a thread id rather than a process id gives
    // EINVAL, or ENOENT on newer hosts.
    const bool noProcess = errno == ESRCH || errno == EINVAL || errno == ENOENT;
    *error = noProcess ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno);
  }
  return own;
}

Win32Error InjectedQueryFault(std::uint32_t pid) {
  const std::string text = std::to_string(pid);
  return InjectedFault(process_fault::kQuery, std::u16string(text.begin(), text.end()));
}

}  // namespace

ProcessHandle::ProcessHandle(std::uint32_t pid, UniqueFd pidfd, std::uint32_t grantedAccess)
    : pid_(pid), pidfd_(std::move(pidfd)), grantedAccess_(grantedAccess) {}

ProcessHandle::ProcessHandle(std::shared_ptr<const MachineProcess> record, std::uint32_t grantedAccess)
    : pid_(record->processId), record_(std::move(record)), grantedAccess_(grantedAccess) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      record_(std::move(other.record_)),
      grantedAccess_(std::exchange(other.grantedAccess_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::move(other.pidfd_);
    record_ = std::move(other.record_);
    grantedAccess_ = std::exchange(other.grantedAccess_, 0);
  }
  return *this;
}

void ProcessHandle::Close() {
  pidfd_.Reset();
  record_.reset();
  pid_ = 0;
  grantedAccess_ = 0;
}

Win32Error OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid,
                       ProcessHandle* process) {
  if (pid == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (const Win32Error injected = InjectedQueryFault(pid); injected != ERROR_SUCCESS) {
    return injected;
  }
  // A pipe peer's own descriptor first: the process that connected, even
  // when the machine's table or a later host process has the pid now.
  UniqueFd pidfd = DuplicatePeerProcess(pid);
  if (!pidfd.IsValid()) {
    const auto table = CurrentProcessTable();
    if (const auto record = table->find(pid); record != table->end()) {
      *process = ProcessHandle(record->second, desiredAccess);
      return ERROR_SUCCESS;
    }
    Win32Error error = ERROR_SUCCESS;
    pidfd = OpenHostDescriptor(pid, &error);
    if (!pidfd.IsValid()) {
      return error;
    }
  }
  if (inheritHandle && ::fcntl(pidfd.Get(), F_SETFD, 0) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  *process = ProcessHandle(pid, std::move(pidfd), desiredAccess);
  return ERROR_SUCCESS;
}

std::uint32_t WaitForProcess(const ProcessHandle& process, std::uint32_t timeoutMs) {
  if (!process.IsOpen() || !(process.GrantedAccess() & SYNCHRONIZE) || process.MachineRecord() != nullptr) {
    return WAIT_FAILED;
  }
  if (InjectedQueryFault(process.Pid()) != ERROR_SUCCESS) {
    return WAIT_FAILED;
  }
  Liveness state;
  if (timeoutMs == INFINITE) {
    do {
      state = PollProcess(process.Descriptor(), -1);
    } while (state == Liveness::Running);
  } else {
    state = WaitUntil(process.Descriptor(), std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  }
  switch (state) {
    case Liveness::Ended:
      return WAIT_OBJECT_0;
    case Liveness::Running:
      return WAIT_TIMEOUT;
    case Liveness::Failed:
      break;
  }
  return WAIT_FAILED;
}

Win32Error QueryFullProcessImageName(const ProcessHandle& process, std::uint32_t flags,
                                     std::uint32_t capacity, std::u16string* path) {
  if (const Win32Error denied = CheckQueryRight(process); denied != ERROR_SUCCESS) {
    return denied;
  }
  if (flags != PROCESS_NAME_WIN32 && flags != PROCESS_NAME_NATIVE) {
    return ERROR_INVALID_PARAMETER;
  }
  const bool native = flags == PROCESS_NAME_NATIVE;
  std::optional<std::u16string> windowsPath;
  if (const MachineProcess* record = process.MachineRecord().get()) {
    windowsPath = RecordImage(*record, native);
  } else {
    std::string hostPath;
    if (const Win32Error error = ReadImageHostPath(process, &hostPath); error != ERROR_SUCCESS) {
      return error;
    }
    windowsPath = WindowsPathOf(hostPath, native);
    if (!windowsPath) {
      return ERROR_PATH_NOT_FOUND;
    }
  }
  if (windowsPath->size() >= capacity) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  *path = std::move(*windowsPath);
  return ERROR_SUCCESS;
}

Win32Error GetExitCodeProcess(const ProcessHandle& process, std::uint32_t* exitCode) {
  if (const Win32Error denied = CheckQueryRight(process); denied != ERROR_SUCCESS) {
    return denied;
  }
  if (process.MachineRecord() != nullptr) {
    return ERROR_NOT_SUPPORTED;
  }
  if (!HasEnded(process.Descriptor())) {
    *exitCode = STILL_ACTIVE;
    return ERROR_SUCCESS;
  }
  // WNOWAIT leaves the child to whoever reaps it.
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(process.Descriptor()), &info, WEXITED | WNOWAIT | WNOHANG) != 0 ||
      info.si_pid == 0) {
    return ERROR_NOT_SUPPORTED;
  }
  const auto status = static_cast<std::uint32_t>(info.si_status);
  *exitCode = info.si_code == CLD_EXITED ? status : 128 + status;
  return ERROR_SUCCESS;
}

std::uint32_t GetModuleFileName(std::uint32_t capacity, std::u16string* path, Win32Error* error) {
  auto hostPath = ReadLink("/proc/self/exe", error);
  if (!hostPath) {
    return 0;
  }
  auto windowsPath = VolumeTable::Current().ToWindowsPath(*hostPath);
  if (!windowsPath) {
    *error = ERROR_PATH_NOT_FOUND;
    return 0;
  }
  if (capacity == 0) {
    *error = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  if (windowsPath->size() >= capacity) {
    *path = windowsPath->substr(0, capacity - 1);
    *error = ERROR_INSUFFICIENT_BUFFER;
    return capacity;
  }
  *path = std::move(*windowsPath);
  *error = ERROR_SUCCESS;
  return static_cast<std::uint32_t>(path->size());
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quill::platform
