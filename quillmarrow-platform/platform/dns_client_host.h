// The DNS client's cache and event stream of the simulated machine, for a
// process of the machine (QUILL_HOST_SOCKET set) in which no test installed
// its own (host_protocol.md, "DNS client"): the cache is asked for on every
// WMI query (op dnsCache), and the first provider enabled in an event-trace
// session starts one watch (op watchTraceEvents) whose events go into this
// process's sessions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "platform/status.h"
#include "platform/wmi.h"

namespace quill::platform {

// Cache instances as the wire carries them: {"name","data","type","status",
// "timeToLive"}; nothing for a mistyped list.
std::optional<std::vector<ScopedDnsClientCache::Instance>> DnsCacheFromJson(const nlohmann::json& list);
nlohmann::json DnsCacheToJson(const std::vector<ScopedDnsClientCache::Instance>& instances);

// The machine's cache; nothing outside a machine process. A failed answer
// gives its error as an HRESULT in *failure.
std::optional<std::vector<ScopedDnsClientCache::Instance>> ReadMachineDnsCache(HRESULT* failure);

// Starts the machine's event watch once per process; nothing outside a
// machine process.
void EnsureMachineTraceEventWatch();

// A provider GUID as a traceEvent frame carries it: its 16 bytes in hex.
std::string ProviderToHex(const Guid& provider);

}  // namespace quill::platform
