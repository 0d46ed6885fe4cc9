// One recorded incarnation of a filtering-engine filter: which filter it
// was, where it sat, what it did and who owns it. Display evidence for the
// blocked-activity views, never firewall policy.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct FilterSnapshot {
  std::uint64_t id = 0;            // (catalog epoch << 32) | serial; 0: no snapshot
  std::uint64_t revision = 0;      // 1 for a new entry, +1 per change of description or deletion
  std::uint64_t filterId = 0;      // the engine's filter id
  std::uint64_t observedTime = 0;  // 100-ns system time of creation or latest description
  // Keys as registry-form GUID text ({...}, upper case, 38 characters); empty when absent.
  std::string filterKey;
  std::string providerKey;
  std::string sublayerKey;
  std::string layerKey;
  std::string calloutKey;
  std::string filterName;
  std::string providerName;
  std::string sublayerName;
  std::string actionType = "unknown";      // block, permit, calloutUnknown, calloutTerminating, calloutInspection
  std::string attribution = "unresolved";  // windowsFirewall, quillMarrow, otherProvider
  bool resolved = false;                   // described by the engine
  std::string status = "notRecorded";      // installed, disabled, notFound, unavailable
  std::uint32_t errorCode = 0;             // the engine's answer when a description failed

  bool operator==(const FilterSnapshot&) const = default;
};

}  // namespace quill
