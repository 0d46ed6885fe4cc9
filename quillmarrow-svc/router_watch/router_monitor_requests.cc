// The "router." requests: the status document with the monitor's live
// state, and the operations that change settings and stored keys.
#include <stdexcept>

#include "database/app_db.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/windows_runtime.h"
#include "platform/wmi.h"
#include "router/router_json.h"
#include "router/router_record_json.h"
#include "router/router_settings.h"
#include "router_watch/router_monitor.h"

namespace quill {
namespace {

// The Windows Runtime on the asking thread for the request; a thread that is
// already in the other apartment goes on in it.
class RuntimeOnThread {
 public:
  RuntimeOnThread() {
    const platform::HRESULT result = platform::RoInitialize(platform::RoInitType::Multithreaded);
    if (result == platform::RPC_E_CHANGED_MODE) return;
    if (result < 0) platform::ThrowHresult(result, u"");
    entered_ = true;
  }
  ~RuntimeOnThread() {
    if (entered_) platform::RoUninitialize();
  }
  RuntimeOnThread(const RuntimeOnThread&) = delete;
  RuntimeOnThread& operator=(const RuntimeOnThread&) = delete;

 private:
  bool entered_ = false;
};

platform::JsonArray AddressArray(const std::vector<std::string>& addresses) {
  platform::JsonArray array;
  for (const std::string& address : addresses) {
    array.Append(platform::JsonValue::CreateStringValue(platform::Utf8ToUtf16(address)));
  }
  return array;
}

platform::JsonObject RouterToJson(const GatewayRouter& router) {
  platform::JsonObject object;
  SetJsonString(object, u"mac", router.mac);
  SetJsonString(object, u"deviceName", router.deviceName);
  SetJsonNumber(object, u"deviceId", router.deviceId);
  object.Insert(u"addresses", platform::JsonValue::FromArray(AddressArray(router.addresses)));
  return object;
}

}  // namespace

std::string RouterMonitor::HandleRequest(std::string_view method, std::string_view parameters) {
  const RuntimeOnThread runtime;
  {
    std::lock_guard lock(mutex_);
    if (database_ == nullptr) throw std::runtime_error(std::string(kRouterNotReadyText));
  }
  const platform::JsonObject request = ParseRouterJson(parameters.empty() ? std::string_view("{}") : parameters);
  if (method == "router.status") return StatusReply(request);
  if (method == "router.configure") {
    Configure(request);
  } else if (method == "router.check") {
    CheckNow();
  } else if (method == "router.forget") {
    Forget(request);
  } else if (method == "router.mac_notifications" || method == "router.accept" || method == "router.detection") {
    DispatchStorageOperation(method, request);
  } else {
    throw std::invalid_argument(std::string(kRouterUnknownOperationText));
  }
  NotifyChanged();
  return "{\"success\":true}";
}

void RouterMonitor::Configure(const platform::JsonObject& parameters) {
  const RouterSettings settings = RouterSettingsFromJson(parameters.GetNamedObject(u"settings"));
  database_->SaveRouterSettings(settings);
  SignalChange();  // the next refresh applies the new ports at once
}

void RouterMonitor::CheckNow() {
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : nextDue_) entry.second = 0;
  }
  wake_.WakeAll();
}

void RouterMonitor::Forget(const platform::JsonObject& parameters) {
  const std::string mac = ReadRouterString(parameters, u"mac");
  bool current = false;
  {
    std::lock_guard lock(mutex_);
    for (const GatewayRouter& router : topology_.routers) current = current || router.mac == mac;
  }
  database_->ForgetRouter(mac, current);
}

void RouterMonitor::DispatchStorageOperation(std::string_view method, const platform::JsonObject& parameters) {
  if (method == "router.mac_notifications") {
    const bool enabled = ReadRouterBool(parameters, u"enabled");
    const std::string mac = ReadRouterString(parameters, u"mac");
    database_->SetRouterMacNotifications(mac, enabled);
  } else if (method == "router.accept") {
    const std::int64_t revision = ReadRouterInteger(parameters, u"revision");
    const std::string fingerprint = ReadRouterString(parameters, u"fingerprint");
    const std::int64_t keyId = ReadRouterInteger(parameters, u"keyId");
    database_->AcceptRouterKey(keyId, fingerprint, revision);
  } else {
    const bool enabled = ReadRouterBool(parameters, u"enabled");
    const std::string category = ReadRouterString(parameters, u"category");
    database_->SetRouterDetectionEnabled(category, enabled);
  }
}

void RouterMonitor::NotifyChanged() {
  if (!onChange_) throw std::logic_error("The router monitor has no change callback.");
  onChange_();
}

std::string RouterMonitor::StatusReply(const platform::JsonObject& parameters) {
  const std::int64_t offset = ReadRouterInteger(parameters, u"offset");
  const std::int64_t keyId = ReadRouterInteger(parameters, u"keyId");
  platform::JsonObject status = ParseRouterJson(database_->GetRouterStatusJson(keyId, offset));
  return platform::Utf16ToUtf8(LiveStatus(std::move(status)).Stringify());
}

platform::JsonObject RouterMonitor::LiveStatus(platform::JsonObject status) {
  std::lock_guard lock(mutex_);
  platform::JsonArray routers;
  for (const GatewayRouter& router : topology_.routers) routers.Append(platform::JsonValue::FromObject(RouterToJson(router)));
  status.Insert(u"routers", platform::JsonValue::FromArray(routers));
  const bool active = !suspended_.load();
  platform::JsonArray endpoints;
  for (const RouterEndpoint& endpoint : topology_.endpoints) {
    platform::JsonObject object = RouterEndpointToJson(endpoint);
    const auto state = endpointStates_.find(RouterEndpointKey(endpoint));
    const RouterEndpointState empty;
    const RouterEndpointState& known = state == endpointStates_.end() ? empty : state->second;
    object.Insert(u"last", platform::JsonValue::FromObject(RouterObservationToJson(known.last)));
    SetJsonString(object, u"availability", known.availability);
    SetJsonBool(object, u"active", active);
    endpoints.Append(platform::JsonValue::FromObject(object));
  }
  status.Insert(u"endpoints", platform::JsonValue::FromArray(endpoints));
  SetJsonNumber(status, u"pending", static_cast<std::int64_t>(inFlight_.size()));
  SetJsonNumber(status, u"queueCapacity", static_cast<std::int64_t>(kRouterQueueCapacity));
  SetJsonNumber(status, u"unconfirmed", static_cast<std::int64_t>(topology_.unconfirmed));
  SetJsonNumber(status, u"eligible", static_cast<std::int64_t>(topology_.endpoints.size()));
  SetJsonBool(status, u"stabilizing", platform::ClockSource::Current().TickCount() < holdOffUntil_);
  SetJsonBool(status, u"suspended", !active);
  SetJsonString(status, u"limitation", LimitationText());
  return status;
}

std::string RouterMonitor::LimitationText() const {
  if (routeNotification_ == 0 || interfaceNotification_ == 0) return std::string(kRouterNotificationsMissingText);
  if (!topologyError_.empty()) return topologyError_;
  if (!unsaved_.empty()) return std::string(kRouterUnsavedText);
  if (!topology_.limitation.empty()) return topology_.limitation;
  if (queue_.size() >= kRouterQueueCapacity) return std::string(kRouterCapacityWaitText);
  return {};
}

}  // namespace quill
