// One process record of the simulated machine as JSON: the scenario's
// `processes` entries, the startProcess op's fields and the entries of the
// processes op's answer (host_protocol.md, "Processes") share it.
//
//   {"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
//    "groups": ["S-1-5-32-545"], "restricted": [], "package": "S-1-15-2-1",
//    "service": "Dnscache"}
//
// processId: 1..2^32-1; image: a drive-letter path of at most 32767
// characters; user: a user's name (of the scenario's `users`) or a SID;
// groups, restricted (lists of SIDs), package (a SID) and service (the name
// of the service the process hosts, at most 256 characters) are optional.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillhost/scenario.h"

namespace quill::host {

// Where a record is wrong: the keys and list indexes below the record
// (empty: the record itself) and why.
struct ProcessRecordProblem {
  std::vector<std::variant<std::string, std::size_t>> at;
  std::string why;
};

// Reads a record; a user's name is resolved through `users`. Unknown keys
// are problems.
std::variant<ScenarioProcess, ProcessRecordProblem> ReadProcessRecord(const nlohmann::json& item,
                                                                      const std::vector<ScenarioUser>& users);

// The record with the user as its SID; no "package" outside an app
// container. No "service" either: the programs' process table has no such
// notion (their side, platform/process_table_host.h, refuses the key).
nlohmann::json ProcessRecordToJson(const ScenarioProcess& process);

}  // namespace quill::host
