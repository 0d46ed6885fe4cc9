#include "statistics/socket_owner_lookup.h"

#include <memory>

#include "platform/process_table.h"

namespace quill {

ProcessOwner PlatformSocketOwnerLookup::ProcessOwnerOf(std::uint32_t processId) {
  if (!processesRead_) {
    processesRead_ = true;
    std::shared_ptr<const platform::MachineProcessTable> table;
    (void)platform::RefreshProcessTable(&table);
  }
  return QueryProcessOwner(processId);
}

std::optional<std::u16string> PlatformSocketOwnerLookup::ServiceSid(std::u16string_view serviceName) {
  if (!managerTried_) {
    managerTried_ = true;
    // A manager that cannot be reached leaves the handle closed.
    (void)platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager_);
  }
  return LookupServiceSid(manager_, serviceName);
}

std::optional<std::u16string> PlatformSocketOwnerLookup::ServiceAccountName(std::u16string_view sidText) {
  return LookupServiceAccountName(sidText);
}

}  // namespace quill
