// The route and neighbour tables of the simulated machine as quillhost's
// socket serves them (host_protocol.md, "Routes and neighbours"): rows in
// JSON, checked field by field, and the questions a process of the machine
// asks. Outside input: a row with a wrong, missing or unknown field fails
// the whole list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table.h"

namespace quill::platform {

inline constexpr std::size_t kMaxHostRoutingRows = 65536;

// Interface LUIDs are those of the machine's adapters
// (ConvertInterfaceIndexToLuid), 0 for an index no adapter has.
std::optional<std::vector<IpForwardRow>> RoutesFromJson(const nlohmann::json& rows);
std::optional<std::vector<IpNeighborRow>> NeighborsFromJson(const nlohmann::json& rows);

// ERROR_SUCCESS with the rows, or quillhost's error / ERROR_INVALID_DATA.
Win32Error AskMachineRoutes(const std::string& socketPath, std::vector<IpForwardRow>* rows);
Win32Error AskMachineNeighbors(const std::string& socketPath, std::vector<IpNeighborRow>* rows);

}  // namespace quill::platform
