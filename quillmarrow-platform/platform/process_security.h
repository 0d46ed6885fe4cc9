// The access list of this process's own process object (GetSecurityInfo,
// SetEntriesInAclW with one explicit entry, SetSecurityInfo on the current
// process). Simulated: the host keeps no access lists on processes, so the
// list lives in this process's memory, starting as
// (A;;PROCESS_ALL_ACCESS;;;SY)(A;;PROCESS_ALL_ACCESS;;;BA). Tests shape it
// and its failures through ProcessSecuritySimulation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/folder_security.h"
#include "platform/sid.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr std::uint32_t PROCESS_ALL_ACCESS = 0x001FFFFF;
inline constexpr std::uint8_t NO_INHERITANCE = 0;

// A process object's access list: access-allowed entries in order.
struct Acl {
  std::vector<AccessAllowedEntry> entries;
};

// The process object's DACL; nothing when the process has none (a null
// DACL: everyone has every access).
Win32Error ReadOwnProcessDacl(std::optional<Acl>& dacl);

// SetEntriesInAclW with one GRANT_ACCESS entry: `acl` with the access added
// to the entry of the same SID and inheritance flags, or with a new entry at
// the end.
Acl MergeGrantAccess(const Acl& acl, std::uint32_t access, std::uint8_t inheritance,
                     const Sid& sid);

// Replaces the process object's DACL.
Win32Error WriteOwnProcessDacl(const Acl& dacl);

// For tests: the state of the simulated process object.
class ProcessSecuritySimulation {
 public:
  // Back to the starting list, no failures.
  static void Reset();
  static void SetDaclAbsent();
  // The next read or write fails with the error (once).
  static void FailNextRead(Win32Error error);
  static void FailNextWrite(Win32Error error);
  // The current list; nothing when absent.
  static std::optional<Acl> CurrentDacl();
  // How many times the list was written.
  static int WriteCount();
};

}  // namespace quill::platform
