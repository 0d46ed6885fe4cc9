#include "statistics/observed_connections_merge.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "common/reply_format.h"

namespace quill {
namespace {

constexpr std::int32_t kInbound = 0;
constexpr std::int32_t kListenKind = 3;
constexpr std::int32_t kTcp = 6;
constexpr std::int32_t kLoopbackFlag = 0x2;

std::string ContactKey(std::int32_t family, const std::string& localAddress, std::uint32_t localPort,
                       const std::string& remoteAddress, std::int64_t appId) {
  return fmt::format("{}|{}|{}|{}|{}", family, localAddress, localPort, remoteAddress, appId);
}

bool IsContact(const CnnStatsRow& row, std::int64_t since) {
  return row.direction == kInbound && row.kind != kListenKind && row.protocol == kTcp &&
         (row.flags & kLoopbackFlag) == 0 && row.updatedTime >= since &&
         (row.inboundBytes > 0 || row.outboundBytes > 0);
}

ServiceContact ContactOf(const CnnStatsRow& row) {
  ServiceContact contact;
  contact.family = row.addressFamily;
  contact.localAddress = FormatScopedIpAddress(row.addressFamily, row.localAddr, 0);
  contact.remoteAddress = FormatScopedIpAddress(row.addressFamily, row.remoteAddr, 0);
  contact.localPort = static_cast<std::uint32_t>(row.localPort);
  contact.appId = row.appId;
  contact.lastSeen = row.updatedTime;
  contact.state = "observed";
  return contact;
}

}  // namespace

void Merge(ObservedConnections& contacts, std::span<const CnnStatsRow> pending) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < contacts.rows.size(); ++i) {
    const ServiceContact& row = contacts.rows[i];
    index.emplace(ContactKey(row.family, row.localAddress, row.localPort, row.remoteAddress, row.appId), i);
  }
  for (const CnnStatsRow& row : pending) {
    if (!IsContact(row, contacts.since)) continue;
    ServiceContact contact = ContactOf(row);
    const std::string key =
        ContactKey(contact.family, contact.localAddress, contact.localPort, contact.remoteAddress, contact.appId);
    const auto [entry, inserted] = index.try_emplace(key, contacts.rows.size());
    if (inserted) {
      contacts.rows.push_back(std::move(contact));
      ++contacts.total;
    } else {
      std::int64_t& lastSeen = contacts.rows[entry->second].lastSeen;
      lastSeen = std::max(lastSeen, contact.lastSeen);
    }
  }
  std::stable_sort(contacts.rows.begin(), contacts.rows.end(),
                   [](const ServiceContact& a, const ServiceContact& b) { return a.lastSeen > b.lastSeen; });
  if (contacts.rows.size() > ObservedConnections::kMaxRows) contacts.rows.resize(ObservedConnections::kMaxRows);
}

}  // namespace quill
