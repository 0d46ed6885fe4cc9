#include "router/router_record_json.h"

#include "router/router_json.h"

namespace quill {

platform::JsonObject RouterEndpointToJson(const RouterEndpoint& endpoint) {
  platform::JsonObject object;
  SetJsonString(object, u"key", RouterEndpointKey(endpoint));
  SetJsonString(object, u"mac", endpoint.mac);
  SetJsonString(object, u"address", endpoint.address);
  SetJsonString(object, u"protocol", endpoint.protocol);
  SetJsonNumber(object, u"family", endpoint.family);
  SetJsonNumber(object, u"scopeId", endpoint.scopeId);
  SetJsonNumber(object, u"interfaceIndex", endpoint.interfaceIndex);
  SetJsonNumber(object, u"port", endpoint.port);
  SetJsonNumber(object, u"deviceId", endpoint.deviceId);
  SetJsonString(object, u"deviceName", endpoint.deviceName);
  return object;
}

platform::JsonObject RouterObservationToJson(const RouterObservation& observation) {
  platform::JsonObject object;
  SetJsonString(object, u"outcome", observation.outcome);
  SetJsonString(object, u"detail", observation.detail);
  SetJsonString(object, u"keyType", observation.keyType);
  SetJsonString(object, u"fingerprint", observation.fingerprint);
  SetJsonString(object, u"certificate", observation.certificate);
  SetJsonString(object, u"attachment", observation.attachment);
  SetJsonNumber(object, u"time", observation.time);
  SetJsonNumber(object, u"tickMs", static_cast<std::int64_t>(observation.tickMs));
  return object;
}

platform::JsonObject RouterKeyToJson(const RouterKeyRecord& key) {
  platform::JsonObject object;
  SetJsonNumber(object, u"id", key.id);
  SetJsonString(object, u"mac", key.mac);
  SetJsonString(object, u"protocol", key.protocol);
  SetJsonNumber(object, u"port", key.port);
  SetJsonString(object, u"keyType", key.keyType);
  SetJsonString(object, u"fingerprint", key.fingerprint);
  SetJsonString(object, u"lastObserved", key.lastObserved);
  SetJsonNumber(object, u"revision", key.revision);
  SetJsonNumber(object, u"firstSeen", key.firstSeen);
  SetJsonNumber(object, u"lastSeen", key.lastSeen);
  SetJsonString(object, u"address", key.address);
  SetJsonNumber(object, u"deviceId", key.deviceId);
  SetJsonString(object, u"certificate", key.certificate);
  return object;
}

}  // namespace quill
