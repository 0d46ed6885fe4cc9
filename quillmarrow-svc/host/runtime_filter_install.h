// Stored or temporary decisions of one identity into its rule filters: the
// road every decision, grant, approval and policy change takes to the
// filtering engine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/app_db.h"
#include "database/app_metadata_record.h"
#include "host/runtime_firewall.h"

namespace quill {

// Replaces the inbound and outbound rule filters of every member (an
// identity's members) by those of the actions (1 allow, 2 block; 0 and 3
// only remove). A member whose executable is missing keeps no filter and
// gets none. Every member and direction is tried; false when any failed
// (each failure logged), and false without doing anything while the WFP
// sessions are closed. `reason` only goes to the log.
bool InstallRuntimeFilter(RuntimeFirewall& firewall, AppDb& database, const std::vector<AppMetadataRecord>& members,
                          std::int32_t inboundAction, std::int32_t outboundAction, std::string_view reason);

}  // namespace quill
