// One per-application firewall rule: read from the configuration file, or
// built at run time by the firewall control from a stored decision.
#pragma once

#include <cstdint>
#include <string>

#include "common/firewall_action.h"

namespace quill {

// What the rule's application is.
inline constexpr std::int32_t kContainerKindApp = 0;
inline constexpr std::int32_t kContainerKindPackage = 1;
inline constexpr std::int32_t kContainerKindService = 2;

struct FirewallRule {
  // Set only on the service's own executable rule; rules read from the file
  // have it clear.
  bool serviceExemption = false;
  // Ids of the application record a run-time rule was built from; 0 for
  // rules read from the file (the file does not hold them).
  std::int64_t appId = 0;
  std::int64_t appIdentityId = 0;
  std::u16string appPath;  // executable path in drive-letter form
  std::int32_t fwActionIn = kFwActionNone;
  std::int32_t fwActionOut = kFwActionNone;
  std::int32_t containerKind = kContainerKindApp;
  std::u16string packageSid;   // required for package rules
  std::u16string serviceSid;   // required for service rules
  std::u16string serviceName;  // file key "service"

  // A path, a known container kind, at least one direction with an action,
  // and the SID its kind requires.
  bool IsValid() const;

  // Turns an NT device path (\Device\HarddiskVolume3\...) into its
  // drive-letter form through the machine's volume table, read once per
  // process. True when the path changed; a path with no matching volume
  // stays as it is. Safe to call from any thread.
  bool NormalizeAppPath();

  bool operator==(const FirewallRule&) const = default;
};

}  // namespace quill
