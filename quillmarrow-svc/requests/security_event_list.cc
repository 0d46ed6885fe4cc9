// The security-event list: threats and information events, the counts of
// information events, the ids still waiting for the user, and the display
// contexts of probe events from one batched lookup of their sources and one
// of their addresses' names.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "common/ip_address_key.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/security_detail_json.h"
#include "requests/security_display_context.h"
#include "requests/security_event_requests.h"

namespace quill {
namespace {

constexpr std::int32_t kMaxThreats = 1000;
constexpr std::int64_t kMaxInfoEvents = 500;

std::int32_t InfoLimit(std::string_view json) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ReadJsonInt64(json, "infoLimit").value_or(kMaxInfoEvents), 1,
                                                            kMaxInfoEvents));
}

bool HasRecordedDevice(const LocalSecurityEventRecord& event) {
  return event.deviceId > 0 || !event.deviceName.empty();
}

// A probe event whose source the lookups may name.
bool NeedsSourceLookup(const LocalSecurityEventRecord& event) {
  return IsProbeEvent(event) && HasNetworkSubject(event) && (event.macLength == 0 || !HasRecordedDevice(event));
}

ProbeSource SourceOf(const LocalSecurityEventRecord& event) {
  ProbeSource source;
  source.interfaceIndex = event.interfaceIndex;
  source.addressFamily = event.addressFamily;
  source.addressLength = AddressLengthOf(event.addressFamily);
  std::copy_n(event.ipAddr.begin(), source.addressLength, source.address.begin());
  source.macLength = std::min<std::uint32_t>(event.macLength, 32);
  std::copy_n(event.macAddr.begin(), source.macLength, source.macAddr.begin());
  source.wantsDevice = !HasRecordedDevice(event);
  return source;
}

// Every field of the source, so that equal sources share one lookup.
std::string SourceKey(const ProbeSource& source) {
  std::string key(sizeof source.interfaceIndex + sizeof source.addressFamily, '\0');
  std::memcpy(key.data(), &source.interfaceIndex, sizeof source.interfaceIndex);
  std::memcpy(key.data() + sizeof source.interfaceIndex, &source.addressFamily, sizeof source.addressFamily);
  key += static_cast<char>(source.addressLength);
  key.append(reinterpret_cast<const char*>(source.address.data()), source.addressLength);
  key += static_cast<char>(source.macLength);
  key.append(reinterpret_cast<const char*>(source.macAddr.data()), source.macLength);
  key += source.wantsDevice ? '1' : '0';
  return key;
}

IpAddressKey AddressKeyOf(const LocalSecurityEventRecord& event) {
  IpAddressKey key;
  key.addressFamily = event.addressFamily;
  std::copy_n(event.ipAddr.begin(), AddressLengthOf(event.addressFamily), key.address.begin());
  return key;
}

// The display contexts of `events` (threats, then information), in order.
std::vector<SecurityEventDisplayContext> DisplayContexts(AppDb& database,
                                                         const std::vector<const LocalSecurityEventRecord*>& events) {
  std::vector<ProbeSource> sources;
  std::map<std::string, std::size_t> sourceIndex;
  std::vector<std::optional<std::size_t>> sourceOf(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!NeedsSourceLookup(*events[i])) continue;
    ProbeSource source = SourceOf(*events[i]);
    auto [at, added] = sourceIndex.try_emplace(SourceKey(source), sources.size());
    if (added) sources.push_back(source);
    sourceOf[i] = at->second;
  }
  const std::vector<ProbeSourceRef> refs = sources.empty() ? std::vector<ProbeSourceRef>{}
                                                           : database.LookupProbeSourceRefs(sources);
  const auto refOf = [&](std::size_t i) -> const ProbeSourceRef* {
    return sourceOf[i] && *sourceOf[i] < refs.size() ? &refs[*sourceOf[i]] : nullptr;
  };

  std::vector<IpAddressKey> addresses;
  std::vector<bool> wantsNames(events.size(), false);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const LocalSecurityEventRecord& event = *events[i];
    if (!IsProbeEvent(event) || !HasNetworkSubject(event) || !event.deviceName.empty()) continue;
    const ProbeSourceRef* ref = refOf(i);
    if (event.deviceId <= 0 && ref != nullptr && ref->device && !ref->device->displayName.empty()) continue;
    wantsNames[i] = true;
    const IpAddressKey key = AddressKeyOf(event);
    if (std::find(addresses.begin(), addresses.end(), key) == addresses.end()) addresses.push_back(key);
  }
  const auto names = addresses.empty()
                         ? std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher>{}
                         : database.GetIpMetadataForAddresses(addresses);

  std::vector<SecurityEventDisplayContext> contexts(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const LocalSecurityEventRecord& event = *events[i];
    if (!IsProbeEvent(event)) continue;
    ProbeSourceFacts facts;
    const ProbeSourceRef* ref = refOf(i);
    if (!event.deviceName.empty()) {
      facts.deviceName = event.deviceName;
      facts.recordedDevice = true;
    } else if (event.deviceId <= 0 && ref != nullptr && ref->device) {
      facts.deviceName = ref->device->displayName;
    }
    if (wantsNames[i]) {
      if (const auto found = names.find(AddressKeyOf(event)); found != names.end()) {
        const std::vector<IpMetadataEntry> shown = SelectIpNames(found->second, event.firstSeen, event.lastSeen);
        if (!shown.empty()) facts.bestName = shown.front().name;
      }
    }
    if (ref != nullptr && event.macLength == 0) {
      facts.stableMac = FormatMacAddress(std::span<const std::uint8_t>(ref->macAddr.data(), std::min<std::size_t>(ref->macLength, 32)));
    }
    contexts[i] = ProbeDisplayContext(event, facts);
  }
  return contexts;
}

void AppendEvents(std::string& out, const std::vector<LocalSecurityEventRecord>& events,
                  std::span<const SecurityEventDisplayContext> contexts) {
  out += '[';
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    out += SecurityEventToJson(events[i], contexts[i]);
  }
  out += ']';
}

}  // namespace

std::string HandleSecurityListEvents(ServiceRuntime& runtime, std::string_view json) {
  AppDb& database = runtime.Database();
  const std::int32_t infoLimit = InfoLimit(json);
  const std::vector<LocalSecurityEventRecord> threats = database.GetSecurityEvents(kThreatSeverity, 100, kMaxThreats);
  const std::vector<LocalSecurityEventRecord> info = database.GetSecurityEvents(0, kThreatSeverity - 1, infoLimit);
  const SecurityEventCounts counts = database.CountInformationEvents();
  const std::vector<std::int64_t> pending = database.GetUnacknowledgedSecurityEventIds();

  std::vector<const LocalSecurityEventRecord*> all;
  all.reserve(threats.size() + info.size());
  for (const auto& event : threats) all.push_back(&event);
  for (const auto& event : info) all.push_back(&event);
  const std::vector<SecurityEventDisplayContext> contexts = DisplayContexts(database, all);
  const std::span<const SecurityEventDisplayContext> contextSpan(contexts);

  std::string out = "{\"threats\":";
  AppendEvents(out, threats, contextSpan.first(threats.size()));
  out += ",\"info\":";
  AppendEvents(out, info, contextSpan.subspan(threats.size()));
  fmt::format_to(std::back_inserter(out), ",\"infoTotal\":{},\"infoUnacknowledged\":{},\"unacknowledgedIds\":[{}]}}",
                 counts.total, counts.unacknowledged, fmt::join(pending, ","));
  return out;
}

}  // namespace quill
