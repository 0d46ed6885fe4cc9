// The filtering engine's objects as JSON values on quillhost's socket
// (platform/host_protocol.md, "Filtering engine sessions"), shared by the
// client (platform/filtering_engine_client.h) and the server side
// (platform/filtering_engine_session_server.h).
//
// Objects use the field names of the engine's state file
// (platform/wfp_state_file.h): keys as GUID registry text, names UTF-8,
// values {"type","number","bytes":hex}; a missing optional key is absent.
// The readers never throw: a value of the wrong shape, a key that is not
// GUID text, a name that is not UTF-8, odd hex or a number out of range
// reads as nothing. Values of the token type (incoming classify values
// only) are never carried.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/wfp_objects.h"

namespace quill::platform::wfp_wire {

nlohmann::json ToJson(const WfpValue& value);
nlohmann::json ToJson(const WfpProvider& provider);
nlohmann::json ToJson(const WfpSublayer& sublayer);
nlohmann::json ToJson(const WfpCallout& callout);
nlohmann::json ToJson(const WfpFilter& filter);
nlohmann::json ToJson(const WfpFilterEnumTemplate& filter);
nlohmann::json ToJson(const WfpCalloutEnumTemplate& filter);
nlohmann::json ToJson(const WfpFilterSubscriptionTemplate& filter);
nlohmann::json ToJson(const WfpSessionOptions& options);
nlohmann::json ToJson(const WfpFilterChange& change);

std::optional<WfpValue> ValueFromJson(const nlohmann::json& value);
std::optional<WfpProvider> ProviderFromJson(const nlohmann::json& value);
std::optional<WfpSublayer> SublayerFromJson(const nlohmann::json& value);
std::optional<WfpCallout> CalloutFromJson(const nlohmann::json& value);
std::optional<WfpFilter> FilterFromJson(const nlohmann::json& value);
std::optional<WfpFilterEnumTemplate> FilterEnumTemplateFromJson(const nlohmann::json& value);
std::optional<WfpCalloutEnumTemplate> CalloutEnumTemplateFromJson(const nlohmann::json& value);
std::optional<WfpFilterSubscriptionTemplate> SubscriptionTemplateFromJson(const nlohmann::json& value);
std::optional<WfpSessionOptions> SessionOptionsFromJson(const nlohmann::json& value);
std::optional<WfpFilterChange> FilterChangeFromJson(const nlohmann::json& value);

// A key field of a request or reply object: nothing when it is missing or
// not GUID text. The number and name readers are host_protocol's.
std::optional<Guid> ReadGuid(const nlohmann::json& message, const char* key);

}  // namespace quill::platform::wfp_wire
