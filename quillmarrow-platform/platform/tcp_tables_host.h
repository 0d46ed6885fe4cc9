// quillhost's TCP and UDP tables as a process of the machine reads them:
// the `tcpTable` and `udpTable` requests and the readers of their answers
// (host_protocol.md, "Connection tables"). The answer comes from an
// untrusted peer: anything mistyped or out of bounds refuses the whole
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/status.h"
#include "platform/tcp_tables.h"

namespace quill::platform {

// Bounds an answer must keep.
inline constexpr std::size_t kMaxConnectionRows = 65536;
inline constexpr std::size_t kMaxOwnerModuleTextLength = 32767;  // UTF-16 units

// The rows of a `tcpTable` answer for `family` (kAfInet or kAfInet6):
// nothing for a value that is not a list of at most kMaxConnectionRows
// rows, or a row with an unknown or missing key, an address that is not of
// the family, a port above 65535, a state outside 1..12, a scope id other
// than 0 in an IPv4 row, a process id above 2^32-1, or a module name or
// path that is not a text of at most kMaxOwnerModuleTextLength units (the
// two come together or not at all).
std::optional<std::vector<MachineTcpConnection>> TcpConnectionsFromJson(const nlohmann::json& value,
                                                                        std::uint16_t family);
// The rows of a `udpTable` answer, bounded the same way.
std::optional<std::vector<MachineUdpEndpoint>> UdpEndpointsFromJson(const nlohmann::json& value,
                                                                    std::uint16_t family);

// Connect to `socketPath`, ask once and read the answer within 5 s. Errors:
// the connect error, ERROR_TIMEOUT for no answer in time,
// ERROR_INVALID_DATA for a connection that ends or an answer the readers
// refuse, ERROR_NOT_ENOUGH_MEMORY for an answer refused with
// ERROR_INSUFFICIENT_BUFFER (a table larger than one frame), or the error
// quillhost answered.
Win32Error AskMachineTcpTable(const std::string& socketPath, std::uint16_t family,
                              std::vector<MachineTcpConnection>* rows);
Win32Error AskMachineUdpTable(const std::string& socketPath, std::uint16_t family,
                              std::vector<MachineUdpEndpoint>* rows);

}  // namespace quill::platform
