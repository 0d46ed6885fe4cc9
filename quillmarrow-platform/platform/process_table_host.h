// quillhost's process table as a process of the machine reads it: the
// `processes` request and the reader of its answer (host_protocol.md,
// "Processes"). The answer comes from an untrusted peer: anything mistyped
// or out of bounds refuses the whole answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_table.h"
#include "platform/status.h"

namespace quill::platform {

// The records of a `processes` reply's list: nothing for a value that is not
// a list of at most kMaxMachineProcesses records, or a record with an
// unknown key, a processId outside 1..2^32-1, an image that is not a
// drive-letter path of at most kMaxMachineImageLength units, a user, group,
// restricted or package entry that is not a SID's text (an empty package is
// none). Ids listed twice are left to the caller.
std::optional<std::vector<MachineProcess>> MachineProcessesFromJson(const nlohmann::json& value);

// Connects to `socketPath`, asks `processes` once and reads the answer
// within 5 s. Errors: the connect error, ERROR_TIMEOUT for no answer in
// time, ERROR_INVALID_DATA for a connection that ends or an answer the
// reader above refuses, or the error quillhost answered.
Win32Error AskMachineProcesses(const std::string& socketPath, std::vector<MachineProcess>* processes);

}  // namespace quill::platform
