#include "requests/security_detail_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "common/app_identity_helpers.h"
#include "common/ip_address_key.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/vendor_registry.h"
#include "config/config_values.h"
#include "database/app_db.h"
#include "firewall/firewall_policy_view.h"
#include "host/service_runtime.h"
#include "host/temporary_grants.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace quill {
namespace {

std::string DetailText(std::string_view value) { return EscapeJsonString(value); }

const char* DetailBool(bool value) { return value ? "true" : "false"; }

std::span<const std::uint8_t> MacBytes(const std::array<std::uint8_t, 32>& bytes, std::uint32_t length) {
  return std::span<const std::uint8_t>(bytes.data(), std::min<std::size_t>(length, bytes.size()));
}

// The address text of a stored address of 4 or 16 bytes; empty otherwise.
std::string AddressText(const std::array<std::uint8_t, 16>& bytes, std::uint32_t length) {
  if (length == 4) return FormatIpAddress(4, bytes);
  if (length == 16) return FormatIpAddress(6, bytes);
  return {};
}

// The end of the time a name was valid: its expiry when that lies after
// its last sighting, else the last sighting.
std::int64_t NameEnd(const IpMetadataEntry& row) {
  return row.expiresAt > 0 && row.expiresAt > row.lastSeen ? row.expiresAt : row.lastSeen;
}

bool NamesTheWindow(const IpMetadataEntry& row, std::int64_t windowStart, std::int64_t windowEnd) {
  if (windowEnd <= 0) return true;
  return windowEnd + kIpNameToleranceSeconds >= row.firstSeen && NameEnd(row) >= windowStart - kIpNameToleranceSeconds;
}

void AppendList(std::string& out, const char* key, std::size_t count, const auto& append) {
  fmt::format_to(std::back_inserter(out), ",\"{}\":[", key);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    append(i);
  }
  out += ']';
}

}  // namespace

std::vector<IpMetadataEntry> SelectIpNames(const std::vector<IpMetadataEntry>& rows, std::int64_t windowStart,
                                           std::int64_t windowEnd) {
  std::vector<IpMetadataEntry> kept;
  for (const IpMetadataEntry& row : rows) {
    if (kept.size() == kMaxShownIpNames) break;
    if (row.name.empty() || !NamesTheWindow(row, windowStart, windowEnd)) continue;
    kept.push_back(row);
  }
  return kept;
}

std::string IpNamesToJson(AppDb& database, std::int32_t family, std::span<const std::uint8_t> address,
                          std::int64_t windowStart, std::int64_t windowEnd, std::string* bestName) {
  if (bestName != nullptr) bestName->clear();
  IpAddressKey key;
  key.addressFamily = family;
  std::copy_n(address.begin(), std::min<std::size_t>(address.size(), key.address.size()), key.address.begin());
  auto names = database.GetIpMetadataForAddresses({key});
  const auto found = names.find(key);
  if (found == names.end()) return {};
  const std::vector<IpMetadataEntry> kept = SelectIpNames(found->second, windowStart, windowEnd);
  if (bestName != nullptr && !kept.empty()) *bestName = kept.front().name;
  std::string out;
  for (const IpMetadataEntry& row : kept) {
    if (!out.empty()) out += ',';
    fmt::format_to(std::back_inserter(out),
                   "{{\"name\":\"{}\",\"source\":\"{}\",\"recordType\":\"{}\",\"confidence\":{},\"firstSeen\":{},"
                   "\"lastSeen\":{},\"expiresAt\":{},\"hitCount\":{}}}",
                   DetailText(row.name), DetailText(row.source), DetailText(row.recordType), row.confidence, row.firstSeen,
                   row.lastSeen, row.expiresAt, row.hitCount);
  }
  return out;
}

std::string MacVendor(std::span<const std::uint8_t> mac) {
  return std::string(LookupOuiVendor(mac.data(), mac.size()));
}

bool IsLocallyAdministered(std::span<const std::uint8_t> mac) { return !mac.empty() && (mac[0] & 0x02) != 0; }

std::string AddressBindingToJson(const AddressBinding& binding) {
  const auto mac = MacBytes(binding.macAddr, binding.macLength);
  return fmt::format(
      "{{\"mac\":\"{}\",\"macVendor\":\"{}\",\"isGateway\":{},\"isRouter\":{},\"changeCount\":{},\"firstSeen\":{},"
      "\"lastSeen\":{}}}",
      FormatMacAddress(mac), DetailText(MacVendor(mac)), DetailBool(binding.isGateway), DetailBool(binding.isRouter),
      binding.changeCount, binding.firstSeen, binding.lastSeen);
}

std::string_view PolicyActionText(std::int32_t action) {
  const std::string_view text = FirewallActionText(action);
  return text.empty() ? std::string_view("auto") : text;
}

std::string AppIdentityToJson(ServiceRuntime& runtime, std::int64_t appIdentityId) {
  if (appIdentityId <= 0) return "null";
  AppDb& database = runtime.Database();
  const std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(appIdentityId);
  if (members.empty()) return "null";
  const AppMetadataRecord& app = members.front();
  std::string displayName = !app.displayName.empty()   ? app.displayName
                            : !app.productName.empty() ? app.productName
                            : !app.description.empty() ? app.description
                                                       : DisplayNameFromPath(app.path);
  std::unordered_map<std::int64_t, AppIdentityFirewallPolicy> policies;
  if (auto policy = database.GetAppIdentityFirewallPolicy(appIdentityId)) policies[appIdentityId] = *policy;
  std::unordered_map<std::int64_t, TemporaryGrant> grants;
  if (RuntimeFirewall* firewall = runtime.Firewall()) grants = SnapshotTemporaryGrants(*firewall);
  const FirewallPolicyView view =
      ResolveFirewallPolicyView(app, policies, grants, platform::ClockSource::Current().TickCount());
  return fmt::format(
      "{{\"appId\":{},\"appIdentityId\":{},\"displayName\":\"{}\",\"iconToken\":\"{}\",\"identityKind\":\"{}\","
      "\"identityKey\":\"{}\",\"sid\":\"{}\",\"path\":\"{}\",\"firewallPolicy\":{{\"incoming\":\"{}\","
      "\"outgoing\":\"{}\"}}}}",
      app.appId, appIdentityId, DetailText(displayName), DetailText(app.iconToken), DetailText(app.identityKind), DetailText(app.identityKey),
      DetailText(platform::Utf16ToUtf8(app.sid)), DetailText(platform::Utf16ToUtf8(app.path)), PolicyActionText(view.incoming),
      PolicyActionText(view.outgoing));
}

std::string LocalDeviceToJson(const LocalDeviceDetail& device) {
  const auto mac = MacBytes(device.bestMacAddr, device.bestMacLength);
  std::string out = fmt::format(
      "{{\"id\":{},\"firstSeen\":{},\"lastSeen\":{},\"confidenceScore\":{},\"status\":\"{}\",\"isOnline\":{},"
      "\"displayName\":\"{}\",\"bestName\":\"{}\",\"bestType\":\"{}\",\"bestVendor\":\"{}\","
      "\"bestManufacturer\":\"{}\",\"bestModel\":\"{}\",\"ip\":\"{}\",\"mac\":\"{}\",\"macVendor\":\"{}\","
      "\"macLocallyAdministered\":{},\"primaryInterfaceIndex\":{},\"primaryIdentifier\":{{\"source\":\"{}\","
      "\"key\":\"{}\",\"value\":\"{}\"}}",
      device.id, device.firstSeen, device.lastSeen, device.confidenceScore, DetailText(device.status),
      DetailBool(device.isOnline), DetailText(device.displayName), DetailText(device.bestName), DetailText(device.bestType),
      DetailText(device.bestVendor), DetailText(device.bestManufacturer), DetailText(device.bestModel),
      AddressText(device.bestIpAddr, device.bestIpLength), FormatMacAddress(mac), DetailText(MacVendor(mac)),
      DetailBool(IsLocallyAdministered(mac)), device.primaryInterfaceIndex, DetailText(device.primaryIdentifierSource),
      DetailText(device.primaryIdentifierKey), DetailText(device.primaryIdentifierValue));
  AppendList(out, "identifiers", device.identifiers.size(), [&](std::size_t i) {
    const LocalDeviceIdentifierRecord& row = device.identifiers[i];
    fmt::format_to(std::back_inserter(out),
                   "{{\"sourceProtocol\":\"{}\",\"key\":\"{}\",\"value\":\"{}\",\"firstSeen\":{},\"lastSeen\":{},"
                   "\"confidence\":{},\"isPrimary\":{}}}",
                   DetailText(row.sourceProtocol), DetailText(row.identifierKey), DetailText(row.identifierValue), row.firstSeen,
                   row.lastSeen, row.confidence, DetailBool(row.isPrimary));
  });
  AppendList(out, "services", device.services.size(), [&](std::size_t i) {
    const LocalDeviceServiceRecord& row = device.services[i];
    fmt::format_to(std::back_inserter(out),
                   "{{\"transport\":\"{}\",\"port\":{},\"serviceName\":\"{}\",\"state\":\"{}\",\"banner\":\"{}\","
                   "\"source\":\"{}\",\"firstSeen\":{},\"lastSeen\":{}}}",
                   DetailText(row.transport), row.port, DetailText(row.serviceName), DetailText(row.state), DetailText(row.banner),
                   DetailText(row.source), row.firstSeen, row.lastSeen);
  });
  AppendList(out, "metadata", device.metadata.size(), [&](std::size_t i) {
    const LocalDeviceMetadataRecord& row = device.metadata[i];
    fmt::format_to(std::back_inserter(out), "{{\"source\":\"{}\",\"key\":\"{}\",\"value\":\"{}\",\"evidenceLevel\":{}}}",
                   DetailText(row.source), DetailText(row.key), DetailText(row.value), row.evidenceLevel);
  });
  AppendList(out, "addresses", device.addresses.size(), [&](std::size_t i) {
    const LocalDeviceAddressRecord& row = device.addresses[i];
    const auto rowMac = MacBytes(row.macAddr, row.macLength);
    fmt::format_to(std::back_inserter(out),
                   "{{\"family\":{},\"ip\":\"{}\",\"mac\":\"{}\",\"macVendor\":\"{}\",\"source\":\"{}\","
                   "\"firstSeen\":{},\"lastSeen\":{}}}",
                   row.addressFamily, AddressText(row.ipAddr, row.ipLength), FormatMacAddress(rowMac),
                   DetailText(MacVendor(rowMac)), DetailText(row.source), row.firstSeen, row.lastSeen);
  });
  out += '}';
  return out;
}

}  // namespace quill
