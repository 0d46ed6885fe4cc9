// Which application and decision one of the service's own filters stood
// for, from installation to retirement. A change record with installedTime
// of 1 or more is an installation; one with installedTime 0 retires the
// filter's active rows at retiredTime.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// Why a service filter exists.
inline constexpr std::uint32_t kFilterPurposeRuntimeRule = 0;
inline constexpr std::uint32_t kFilterPurposeEmergencyStop = 1;

struct RuntimeFilterAttribution {
  std::uint64_t filterId = 0;
  std::int64_t appId = 0;
  std::int64_t appIdentityId = 0;
  std::u16string appPath;
  std::u16string identitySid;     // the service or package SID; empty for path rules
  std::uint32_t containerKind = 0;  // 0 path, 1 package, 2 service
  std::uint32_t decision = 0;       // 1 allow, 2 block
  std::uint32_t scope = 0;          // RuntimeFilterScope
  std::uint32_t purpose = kFilterPurposeRuntimeRule;
  std::int64_t installedTime = 0;  // Unix seconds
  std::int64_t retiredTime = 0;    // Unix seconds; 0 while active

  bool operator==(const RuntimeFilterAttribution&) const = default;
};

}  // namespace quill
