// Processes of the machine: OpenProcess, a wait on a process
// (WaitForSingleObject), QueryFullProcessImageNameW, GetExitCodeProcess, and
// GetModuleFileNameW of the own program.
//
// Real: a ProcessHandle holds a host process descriptor (pidfd). It names one
// process for its whole life, so a process that ended and a later process
// that got its pid are never mixed up. Image paths are the host's
// /proc/<pid>/exe mapped through the volume table (platform/volumes.h), with
// the host's letter case; a program outside every drive has no Windows path.
//
// Simulated: the processes of the machine's table (platform/process_table.h)
// are records, not host processes. Their handles hold the record: the image
// is the record's, a wait fails (WAIT_FAILED) and the exit code is
// ERROR_NOT_SUPPORTED, since the table tells no process's end.
//
// All calls may come from any thread; a ProcessHandle itself is not shared
// between threads while one of them closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process_security.h"
#include "platform/status.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace quill::platform {

struct MachineProcess;

inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// Either query right lets a caller read what the process reports of itself.
inline constexpr std::uint32_t kProcessQueryRights = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION;
inline constexpr std::uint32_t STILL_ACTIVE = 259;
inline constexpr std::uint32_t PROCESS_NAME_WIN32 = 0;
inline constexpr std::uint32_t PROCESS_NAME_NATIVE = 1;

// The injected fault (platform/fault_injection.h) of a process query: a host
// that will not show the process. Its path is the pid in decimal. It fails
// OpenProcess with the fault's error and a wait on the process with
// WAIT_FAILED, each call counted, so `onlyCall` picks one of them.
namespace process_fault {
inline constexpr std::string_view kQuery = "process.query";
}  // namespace process_fault

// An open process (the HANDLE of OpenProcess). Move-only; closes its
// descriptor on destruction (CloseHandle).
class ProcessHandle {
 public:
  ProcessHandle() = default;
  // Takes `pidfd`, the descriptor of process `pid`, opened with the rights
  // `grantedAccess`.
  ProcessHandle(std::uint32_t pid, UniqueFd pidfd, std::uint32_t grantedAccess);
  // A process of the machine's table, opened with `grantedAccess`.
  ProcessHandle(std::shared_ptr<const MachineProcess> record, std::uint32_t grantedAccess);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool IsOpen() const { return pidfd_.IsValid() || record_ != nullptr; }
  // The process id it was opened for; 0 once closed or moved from.
  std::uint32_t Pid() const { return pid_; }
  std::uint32_t GrantedAccess() const { return grantedAccess_; }
  // The host process descriptor; -1 once closed and for a process of the
  // machine's table. Stays owned by the handle.
  int Descriptor() const { return pidfd_.Get(); }
  // The record of a process of the machine's table; null for a host process
  // and once closed.
  const std::shared_ptr<const MachineProcess>& MachineRecord() const { return record_; }
  void Close();

 private:
  std::uint32_t pid_ = 0;
  UniqueFd pidfd_;
  std::shared_ptr<const MachineProcess> record_;
  std::uint32_t grantedAccess_ = 0;
};

// OpenProcess. The pid is looked up in this order:
//   1. a pipe connection of this process that names `pid`
//      (platform/peer_processes.h): the handle takes that connection's
//      descriptor, so it names the process that connected even after the
//      pid went to another process;
//   2. the machine's table (CurrentProcessTable, platform/process_table.h):
//      the handle holds that record; a host process of the same pid is not
//      seen;
//   3. the live host process of that pid.
// ERROR_INVALID_PARAMETER for pid 0, a pid with no process or a host pid
// beyond the host's range; ERROR_ACCESS_DENIED when the host refuses; other
// host failures as their Win32 error. The rights are kept and checked by
// each call below. `inheritHandle` lets programs this process starts inherit
// a host descriptor (a table record has none). An injected
// process_fault::kQuery fails it before any lookup.
Win32Error OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid,
                       ProcessHandle* process);

// WaitForSingleObject on a process: WAIT_OBJECT_0 once it has ended,
// WAIT_TIMEOUT after `timeoutMs` (INFINITE: no limit; 0: only tests), and
// WAIT_FAILED for a closed handle, one without SYNCHRONIZE or a process of
// the machine's table, or an injected process_fault::kQuery. Blocks on the
// descriptor (no polling loop); the timeout runs on the host's monotonic
// clock.
std::uint32_t WaitForProcess(const ProcessHandle& process, std::uint32_t timeoutMs);

// QueryFullProcessImageNameW into a buffer of `capacity` UTF-16 units
// including the terminator: the drive-letter path (PROCESS_NAME_WIN32) or the
// \Device\HarddiskVolumeN form (PROCESS_NAME_NATIVE) of the process's image;
// for a process of the machine's table, its record's image (the device form
// names volume N for the Nth letter, C: is \Device\HarddiskVolume3).
// `path` is set (without terminator) on success only. Errors:
//   ERROR_INVALID_HANDLE       a closed handle;
//   ERROR_ACCESS_DENIED        no PROCESS_QUERY_(LIMITED_)INFORMATION right, a
//                              process that has ended (also one that ends
//                              while the path is read: the path read then may
//                              belong to a later process of the pid), or a
//                              host that refuses to show the image;
//   ERROR_PATH_NOT_FOUND       an image outside every drive of the machine
//                              (or with a name that is not UTF-8);
//   ERROR_FILE_NOT_FOUND       a process without an image (a host kernel
//                              thread);
//   ERROR_INSUFFICIENT_BUFFER  the path and its terminator exceed `capacity`;
//   ERROR_INVALID_PARAMETER    flags other than the two above.
Win32Error QueryFullProcessImageName(const ProcessHandle& process, std::uint32_t flags,
                                     std::uint32_t capacity, std::u16string* path);

// GetExitCodeProcess: STILL_ACTIVE while the process runs. After its end,
// for a child of this process that nobody has reaped yet: its exit status
// (0..255), or 128 + the signal number for one a signal ended (the host
// keeps no exit code for that). For any other ended process the host keeps
// no status this process can read: ERROR_NOT_SUPPORTED rather than an
// invented code; so also for a process of the machine's table.
// ERROR_INVALID_HANDLE for a closed handle, ERROR_ACCESS_DENIED without a
// query right.
Win32Error GetExitCodeProcess(const ProcessHandle& process, std::uint32_t* exitCode);

// GetModuleFileNameW(nullptr, buffer, capacity): the own program's
// drive-letter path from /proc/self/exe. Returns the length written without
// terminator and sets *error to ERROR_SUCCESS. When the path and its
// terminator do not fit: `path` holds the first capacity - 1 units (the
// buffer's last unit is the terminator), the result is `capacity` and *error
// ERROR_INSUFFICIENT_BUFFER. On failure 0 with *error set: ERROR_PATH_NOT_FOUND
// for a program outside every drive, ERROR_INSUFFICIENT_BUFFER for capacity 0.
std::uint32_t GetModuleFileName(std::uint32_t capacity, std::u16string* path, Win32Error* error);

// GetCurrentProcessId: the own process's id.
std::uint32_t GetCurrentProcessId();

}  // namespace quill::platform
