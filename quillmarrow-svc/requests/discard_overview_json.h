// The group lists of the discard overview: applications, remote hosts,
// ports and the capture's loss intervals, with the names and devices of
// the hosts read in one batched call each.
#pragma once

#include <string>
#include <vector>

#include "common/ip_address_key.h"
#include "database/discard_overview_records.h"
#include "requests/discard_event_json.h"

namespace quill {

class AppDb;

// The addresses of the inbound-source and outbound-destination groups that
// have one (`all`), and of those on the local network (`local`).
void CollectDiscardGroupAddresses(const DiscardOverview& overview, std::vector<IpAddressKey>& all,
                                  std::vector<IpAddressKey>& local);

// Each group with the name and icon of its program: the application
// registered at its path, else the first member of its identity.
std::string DiscardAppGroupsToJson(AppDb& database, const std::vector<DiscardAppGroup>& groups);
// Each group with the first name of its address and, on the local network,
// its device.
std::string DiscardRemoteGroupsToJson(const std::vector<DiscardRemoteGroup>& groups,
                                      const DiscardAddressLookups& lookups);
std::string DiscardPortGroupsToJson(const std::vector<DiscardPortGroup>& groups);
std::string DiscardIcmpGroupsToJson(const std::vector<DiscardIcmpGroup>& groups);
// Each interval as {"id","firstSeen","lastSeen","droppedEvents"}; the
// stored id is escaped like any stored text.
std::string CaptureLossesToJson(const std::vector<DiscardCaptureLossRecord>& losses);

}  // namespace quill
