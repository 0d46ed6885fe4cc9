// Whose files the report collects. An elevated relaunch collects for the
// account that asked for the elevation, as the machine handed it over, and
// only from folders that account owns: the command line names the folders,
// and an elevated copy must not collect what a caller merely names (another
// user's profile, a root-only folder, a link to either). Any other start
// collects for the process's own account. Main thread, before discovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reporter/options.h"

namespace quill::report {

// Sets options.invoking_uid; for an elevated relaunch each invoking folder
// must be reached from the root without a link and be owned by `requester`,
// else "The invoking user's application-data path is invalid.".
std::optional<std::string> settle_invoking_account(ReporterOptions& options, std::optional<std::uint32_t> requester);

}  // namespace quill::report
