// The reply of "firewall.list_pending_requests": every pending approval with
// its chosen application, the held connections that match it now and the
// names its endpoints had around the time it was asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/ip_address_key.h"
#include "database/app_metadata_record.h"
#include "host/firewall_control.h"

namespace quill {

// {"requests":[...]}. With the application firewall off the held requests
// are released and the list is empty. Refreshes the metadata of members
// that need it (no signature check). Throws what the device and the
// database throw. A UI session's reader thread.
std::string PendingRequestsReply(FirewallControl& control);

// True when the record's metadata is missing or failed, it has no display
// name, or whether its executable exists disagrees with its stored flag.
bool AppNeedsMetadataRefresh(const AppMetadataRecord& record);

// The address of an endpoint text "<address>:<port>": the text before the
// last colon as an IPv4, else an IPv6 address.
std::optional<IpAddressKey> ParseEndpointAddress(std::string_view endpoint);

}  // namespace quill
