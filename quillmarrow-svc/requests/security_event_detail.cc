// One security event in detail: its names, its address's binding, the device
// behind it, its application, the last day's inbound discards from its
// address and the stored analysis.
#include <fmt/format.h>

#include <iterator>
#include <optional>

#include "common/adapter_queries.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/security_detail_json.h"
#include "requests/security_display_context.h"
#include "requests/security_event_requests.h"

namespace quill {
namespace {

const char* EventDetailBool(bool value) { return value ? "true" : "false"; }

struct SubjectLookups {
  std::string ipNames;
  std::string bestName;
  std::optional<AddressBinding> binding;
  bool ambiguous = false;
};

SubjectLookups LookUpSubject(AppDb& database, const LocalSecurityEventRecord& event) {
  SubjectLookups found;
  if (!HasNetworkSubject(event)) return found;
  const auto address = EventAddress(event);
  found.ipNames = IpNamesToJson(database, event.addressFamily, address, event.firstSeen, event.lastSeen, &found.bestName);
  found.binding =
      database.LookupAddressBinding(event.interfaceIndex, event.addressFamily, address.data(), address.size(), found.ambiguous);
  return found;
}

// The binding's hardware address when it may stand for the event's: it
// has one, never changed and has no rival.
std::span<const std::uint8_t> StableBindingMac(const std::optional<AddressBinding>& binding) {
  if (!binding || binding->macLength == 0 || binding->changeCount != 0 || binding->hasCandidate) return {};
  return std::span<const std::uint8_t>(binding->macAddr.data(), std::min<std::size_t>(binding->macLength, 32));
}

struct DeviceLookup {
  std::optional<LocalDeviceDetail> device;
  const char* association = "none";
};

DeviceLookup LookUpDevice(AppDb& database, const LocalSecurityEventRecord& event, const SubjectLookups& subject,
                          std::int64_t now) {
  DeviceLookup found;
  if (event.deviceId > 0) {
    // The recorded device or nothing: a deleted one is not looked for again.
    found.device = database.GetLocalDeviceDetail(event.deviceId, now);
    if (found.device) found.association = "recorded";
    return found;
  }
  if (!IsProbeEvent(event) || !HasNetworkSubject(event)) return found;
  const std::span<const std::uint8_t> mac = event.macLength > 0 ? EventMac(event) : StableBindingMac(subject.binding);
  if (event.macLength == 0 && event.interfaceIndex == 0 && subject.ambiguous) return found;
  const auto address = EventAddress(event);
  const std::optional<DeviceRef> ref = database.LookupDeviceRef(event.addressFamily, address.data(), address.size(),
                                                                event.interfaceIndex, mac.data(), mac.size());
  if (!ref) return found;
  found.device = database.GetLocalDeviceDetail(ref->deviceId, now);
  if (found.device) found.association = "inventoryAddress";
  return found;
}

std::string RecentActivityMembers(AppDb& database, const LocalSecurityEventRecord& event) {
  if (!HasNetworkSubject(event)) return "\"kind\":\"none\",\"windowHours\":24,\"inbound\":[],\"outbound\":[]";
  const auto address = EventAddress(event);
  std::string inbound;
  for (const DiscardInboundAttempt& attempt :
       database.GetInboundDiscardSummary(event.addressFamily, address.data(), address.size(), event.interfaceIndex)) {
    if (!inbound.empty()) inbound += ',';
    fmt::format_to(std::back_inserter(inbound), "{{\"localPort\":{},\"protocol\":{},\"attempts\":{},\"lastSeen\":{}}}",
                   attempt.localPort, attempt.protocol, attempt.attempts, attempt.lastSeen);
  }
  return fmt::format("\"kind\":\"inbound\",\"windowHours\":24,\"inbound\":[{}],\"outbound\":[]", inbound);
}

}  // namespace

std::string HandleSecurityGetEventDetail(ServiceRuntime& runtime, std::string_view json) {
  AppDb& database = runtime.Database();
  const LocalSecurityEventRecord event = RequireSecurityEvent(database, json);
  const std::int64_t now = SystemClockToUnixSeconds(SystemClockNow());
  const SubjectLookups subject = LookUpSubject(database, event);
  const DeviceLookup device = LookUpDevice(database, event, subject, now);

  SecurityEventDisplayContext context;
  if (IsProbeEvent(event)) {
    ProbeSourceFacts facts;
    if (device.device) {
      facts.deviceName = device.device->displayName;
      facts.recordedDevice = event.deviceId > 0;
    }
    facts.bestName = subject.bestName;
    if (HasNetworkSubject(event)) facts.stableMac = FormatMacAddress(StableBindingMac(subject.binding));
    context = ProbeDisplayContext(event, facts);
  }

  return fmt::format(
      "{{\"event\":{},\"macVendor\":\"{}\",\"priorMacVendor\":\"{}\",\"macLocallyAdministered\":{},"
      "\"interfaceName\":\"{}\",\"ipNames\":[{}],\"binding\":{},\"device\":{},\"deviceAssociation\":\"{}\","
      "\"app\":{},\"recentActivity\":{{{}}},\"analysis\":{}}}",
      SecurityEventToJson(event, context), EscapeJsonString(MacVendor(EventMac(event))),
      EscapeJsonString(MacVendor(EventPriorMac(event))), EventDetailBool(IsLocallyAdministered(EventMac(event))),
      EscapeJsonString(InterfaceNameByIndex(event.interfaceIndex)), subject.ipNames,
      subject.binding ? AddressBindingToJson(*subject.binding) : std::string("null"),
      device.device ? LocalDeviceToJson(*device.device) : std::string("null"), device.association,
      AppIdentityToJson(runtime, event.appIdentityId), RecentActivityMembers(database, event),
      StoredJsonObjectValue(event.analysisJson));
}

}  // namespace quill
