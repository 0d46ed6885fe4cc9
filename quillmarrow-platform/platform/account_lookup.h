// LookupAccountSidW on the local machine: the account name, its domain and
// its kind for a SID.
//
// Simulated: the machine's account table is
//   - the well-known accounts: S-1-5-18 NT AUTHORITY\SYSTEM, S-1-5-19
//     NT AUTHORITY\LOCAL SERVICE, S-1-5-20 NT AUTHORITY\NETWORK SERVICE,
//     S-1-5-4 NT AUTHORITY\INTERACTIVE, S-1-5-11 NT AUTHORITY\Authenticated
//     Users, S-1-5-80-0 NT SERVICE\ALL SERVICES, S-1-1-0 Everyone (no
//     domain), all well-known groups; S-1-5-32-544 BUILTIN\Administrators and
//     S-1-5-32-545 BUILTIN\Users, aliases;
//   - NT SERVICE\<name> (a well-known group) for each name in the machine's
//     service list: the REG_MULTI_SZ value kServiceNamesValue of
//     HKEY_LOCAL_MACHINE\kServiceNamesKey in the machine's registry
//     (platform/registry.h). A service SID is a hash of its name, so only
//     the listed names can be found; read on every call;
//   - the host's accounts (platform/account_sids.h): S-1-5-21-1000-1000-1000-
//     <uid> is the user the host's account database (getpwuid_r) names for
//     that uid, with the computer's name as domain. Uid 0 has no such SID
//     (host root is SYSTEM).
// The computer's name is the host name up to its first dot, in upper case.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sid.h"
#include "platform/status.h"

namespace quill::platform {

// SID_NAME_USE.
enum class SidNameUse : std::uint32_t {
  User = 1,
  Group = 2,
  Domain = 3,
  Alias = 4,
  WellKnownGroup = 5,
};

inline constexpr std::u16string_view kServiceNamesKey = u"SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::u16string_view kServiceNamesValue = u"QuillServiceNames";

// LookupAccountSidW(nullptr, sid, name, nameLength, domain, domainLength, use).
// *nameLength and *domainLength give the buffers' sizes in UTF-16 units
// including the terminator (a null buffer counts as size 0). When both fit:
// the texts are written with their terminators, the lengths set to the
// texts' lengths without terminator, *use set, ERROR_SUCCESS. When either
// does not fit: nothing is written, both lengths are set to the sizes needed
// including the terminator, ERROR_INSUFFICIENT_BUFFER. ERROR_NONE_MAPPED for
// a SID the machine has no account for; ERROR_INVALID_PARAMETER for a null
// length or `use`. (A Sid is always valid, so ERROR_INVALID_SID cannot come
// from here: SIDs from bytes or text are checked when they are made.)
Win32Error LookupAccountSid(const Sid& sid, char16_t* name, std::uint32_t* nameLength, char16_t* domain,
                            std::uint32_t* domainLength, SidNameUse* use);

// The computer's name as the account table uses it for host users' domain.
std::u16string ComputerName();

// A slow directory (a distant domain controller) for tests that measure
// what waits on account lookups: while the object lives, every
// LookupAccountSid call waits `delay` (real time) before it answers. Scopes
// do not nest; the last one to end restores no delay. Any thread.
class ScopedAccountLookupDelay {
 public:
  explicit ScopedAccountLookupDelay(std::chrono::milliseconds delay);
  ~ScopedAccountLookupDelay();
  ScopedAccountLookupDelay(const ScopedAccountLookupDelay&) = delete;
  ScopedAccountLookupDelay& operator=(const ScopedAccountLookupDelay&) = delete;
};

}  // namespace quill::platform
