// The adapter table of a process on the simulated machine: the adapters as
// JSON (host_protocol.md, "Adapters"; the same records quillhost's
// setAdapters takes) and the process-wide watch that takes the machine's
// table over $QUILL_HOST_SOCKET and follows its changes.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ip_adapters.h"

namespace quill::platform {

nlohmann::json AdaptersToJson(const std::vector<AdapterAddresses>& adapters);
// Nothing for a value that is not an array of adapter records: unknown keys,
// mistyped fields, an address that does not parse, a prefix longer than its
// family's, an operStatus outside 1..7.
std::optional<std::vector<AdapterAddresses>> AdaptersFromJson(const nlohmann::json& value);

// The table of an `adaptersChanged` frame the machine sends the watch;
// nothing for any other frame or a table AdaptersFromJson refuses.
std::optional<std::vector<AdapterAddresses>> ReadAdaptersChanged(const nlohmann::json& message);

// When QUILL_HOST_SOCKET is set and no table is installed: connects once,
// sends `watchAdapters` and installs the machine's table; each
// `adaptersChanged` the machine sends after replaces it, raising both change
// notifications on the watch's thread. A failed connect is tried again on a
// later call; a connection that ends keeps the last table. Any thread.
void EnsureHostAdapterWatch();

// Whether a table is installed (a test's or the watch's).
bool AdapterTableInstalled();

}  // namespace quill::platform
