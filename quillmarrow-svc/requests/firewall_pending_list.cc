#include "requests/firewall_pending_list.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/app_identity_helpers.h"
#include "common/executable_path.h"
#include "common/ip_address_parser.h"
#include "common/json_text.h"
#include "database/db_text.h"
#include "firewall/app_request_match.h"
#include "host/held_request_apps.h"
#include "platform/text.h"

namespace quill {
namespace {

// How far before an approval's first and after its last attempt a name of
// its endpoint still counts as the name it was asked for.
constexpr std::int64_t kNameWindowSeconds = 300;

using NameMap = std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher>;

std::map<std::int64_t, std::uint64_t> HeldCountsByIdentity(const std::vector<AppFwRequest>& held,
                                                           const std::vector<AppMetadataRecord>& applications) {
  std::map<std::int64_t, std::uint64_t> counts;
  for (const AppFwRequest& request : held) {
    const std::int64_t identity = RequestIdentity(applications, request);
    if (identity > 0) ++counts[identity];
  }
  return counts;
}

NameMap EndpointNames(AppDb& database, const std::vector<PendingFirewallApproval>& approvals) {
  std::vector<IpAddressKey> keys;
  for (const PendingFirewallApproval& approval : approvals) {
    for (const std::string& endpoint : approval.endpoints) {
      if (const std::optional<IpAddressKey> key = ParseEndpointAddress(endpoint)) keys.push_back(*key);
    }
  }
  if (keys.empty()) return {};
  return database.GetIpMetadataForAddresses(keys);
}

bool OverlapsApprovalWindow(const IpMetadataEntry& entry, const PendingFirewallApproval& approval) {
  if (approval.lastSeen <= 0) return true;
  const std::int64_t spanEnd = entry.expiresAt > entry.lastSeen ? entry.expiresAt : entry.lastSeen;
  return entry.firstSeen <= approval.lastSeen + kNameWindowSeconds &&
         spanEnd >= approval.firstSeen - kNameWindowSeconds;
}

std::string EndpointName(const NameMap& names, const PendingFirewallApproval& approval, std::string_view endpoint) {
  const std::optional<IpAddressKey> key = ParseEndpointAddress(endpoint);
  if (!key) return {};
  const auto found = names.find(*key);
  if (found == names.end()) return {};
  for (const IpMetadataEntry& entry : found->second) {
    if (!entry.name.empty() && OverlapsApprovalWindow(entry, approval)) return entry.name;
  }
  return {};
}

// The members after refreshing those whose metadata is stale.
std::vector<AppMetadataRecord> RefreshedMembers(ServiceRuntime& runtime, std::int64_t appIdentityId) {
  std::vector<AppMetadataRecord> members = runtime.Database().GetAppIdentityMembers(appIdentityId);
  bool refreshed = false;
  for (const AppMetadataRecord& member : members) {
    if (AppNeedsMetadataRefresh(member)) refreshed |= runtime.RefreshAppMetadata(member.appId, false).has_value();
  }
  if (refreshed) members = runtime.Database().GetAppIdentityMembers(appIdentityId);
  return members;
}

template <typename Predicate>
const AppMetadataRecord* FirstMember(const std::vector<AppMetadataRecord>& members, Predicate predicate) {
  const auto found = std::find_if(members.begin(), members.end(), predicate);
  return found == members.end() ? nullptr : &*found;
}

// The approval's own application when it exists, any existing member, the
// approval's own application, any member; in that order.
const AppMetadataRecord* ChosenMember(const std::vector<AppMetadataRecord>& members, std::int64_t approvalAppId) {
  const auto own = [&](const AppMetadataRecord& member) { return member.appId == approvalAppId; };
  const auto exists = [](const AppMetadataRecord& member) { return member.executableExists; };
  if (const auto* member = FirstMember(members, [&](const auto& m) { return own(m) && exists(m); })) return member;
  if (const auto* member = FirstMember(members, exists)) return member;
  if (const auto* member = FirstMember(members, own)) return member;
  return members.empty() ? nullptr : &members.front();
}

std::string JsonStringArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + EscapeJsonString(values[i]) + '"';
  }
  return out + ']';
}

std::string PendingEntry(const PendingFirewallApproval& approval, const std::vector<AppMetadataRecord>& members,
                         std::uint64_t heldCount, const NameMap& names) {
  const AppMetadataRecord* chosen = ChosenMember(members, approval.appId);
  const bool appExists = std::any_of(members.begin(), members.end(),
                                     [](const AppMetadataRecord& member) { return member.executableExists; });
  std::vector<std::string> remoteNames;
  for (const std::string& endpoint : approval.endpoints) remoteNames.push_back(EndpointName(names, approval, endpoint));
  const std::string iconToken = chosen && !chosen->iconToken.empty() ? chosen->iconToken : "default:win32";
  return fmt::format(
      R"({{"appId":{},"appIdentityId":{},"name":"{}","path":"{}","iconToken":"{}","iconRevision":{},)"
      R"("signatureStatus":"{}","inbound":{},"outbound":{},"protocol":{},"pendingCount":{},"attemptCount":{},)"
      R"("firstSeen":{},"lastSeen":{},"appExists":{},"remoteEndpoints":{},"remoteNames":{}}})",
      chosen ? chosen->appId : approval.appId, approval.appIdentityId,
      EscapeJsonString(chosen ? AppDisplayName(*chosen) : DisplayNameFromPath(approval.appPath)),
      EscapeJsonString(platform::Utf16ToUtf8(chosen ? chosen->path : approval.appPath)), EscapeJsonString(iconToken),
      chosen ? chosen->iconRevision : 0, EscapeJsonString(chosen ? chosen->signatureStatus : std::string()),
      approval.inbound, approval.outbound, approval.protocol, heldCount, approval.attemptCount, approval.firstSeen,
      approval.lastSeen, appExists, JsonStringArray(approval.endpoints), JsonStringArray(remoteNames));
}

}  // namespace

std::string PendingRequestsReply(FirewallControl& control) {
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.AppFirewallEnabled()) {
    runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
    return R"({"requests":[]})";
  }
  AppDb& database = runtime.Database();
  database.ReconcilePendingFirewallApprovals();
  const std::vector<AppFwRequest> held = runtime.Device().GetAppFwRequests();
  runtime.RefreshAppIdentitiesForRequests(held);
  const std::map<std::int64_t, std::uint64_t> heldCounts =
      HeldCountsByIdentity(held, ApplicationsOfRequests(database, held));
  const std::vector<PendingFirewallApproval> approvals = database.GetPendingFirewallApprovals();
  const NameMap names = EndpointNames(database, approvals);
  std::string reply = R"({"requests":[)";
  for (std::size_t i = 0; i < approvals.size(); ++i) {
    const PendingFirewallApproval& approval = approvals[i];
    const auto count = heldCounts.find(approval.appIdentityId);
    if (i > 0) reply += ',';
    reply += PendingEntry(approval, RefreshedMembers(runtime, approval.appIdentityId),
                          count == heldCounts.end() ? 0 : count->second, names);
  }
  return reply + "]}";
}

bool AppNeedsMetadataRefresh(const AppMetadataRecord& record) {
  const std::string& status = record.metadataStatus;
  if (status.empty() || status == "pending" || status == "failed") return true;
  if (record.displayName.empty()) return true;
  return ExecutablePathFromCommandLine(record.path).empty() == record.executableExists;
}

std::optional<IpAddressKey> ParseEndpointAddress(std::string_view endpoint) {
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = endpoint.substr(0, colon);
  IpAddressKey key;
  if (const auto v4 = ParseIpv4Text(address)) {
    key.addressFamily = 4;
    std::copy(v4->begin(), v4->end(), key.address.begin());
    return key;
  }
  if (const auto v6 = ParseIpv6Text(address)) {
    key.addressFamily = 6;
    key.address = *v6;
    return key;
  }
  return std::nullopt;
}

}  // namespace quill
