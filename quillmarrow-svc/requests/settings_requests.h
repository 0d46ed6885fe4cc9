// The setters of the settings pages. Each takes the request's JSON
// parameters and returns the reply, throwing std::invalid_argument with the
// sentence of a refused value, and what a failed save or component step
// throws. On a session's reader thread; the settings lock serialises them.
#pragma once

#include <string>
#include <string_view>

namespace quill {

class ServiceRuntime;

std::string HandleSetDiscardStorage(ServiceRuntime& runtime, std::string_view json);
std::string HandleSetSecurityDetection(ServiceRuntime& runtime, std::string_view json);
std::string HandleSetPassiveDiscovery(ServiceRuntime& runtime, std::string_view json);
std::string HandleSetStatistics(ServiceRuntime& runtime, std::string_view json);
std::string HandleSetDnsMetadata(ServiceRuntime& runtime, std::string_view json);
std::string HandleSetBrowserConnector(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
