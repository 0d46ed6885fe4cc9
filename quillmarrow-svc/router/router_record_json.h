// The JSON forms of an endpoint, an observation and a stored key, members
// in the order they are set here.
#pragma once

#include "platform/json_object.h"
#include "router/router_key_record.h"
#include "router/router_records.h"

namespace quill {

platform::JsonObject RouterEndpointToJson(const RouterEndpoint& endpoint);
platform::JsonObject RouterObservationToJson(const RouterObservation& observation);
platform::JsonObject RouterKeyToJson(const RouterKeyRecord& key);

}  // namespace quill
