#include "database/discard_filter.h"

#include <fmt/format.h>

#include "database/discard_eligibility.h"
#include "database/sqlite_access.h"
#include "platform/clock.h"

namespace quill {

namespace {

std::string Placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

}  // namespace

std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

std::int64_t FileTimeCutoff(std::int64_t seconds) {
  return platform::ClockSource::Current().SystemTimeAsFileTime() / 10'000 * 10'000 - seconds * 10'000'000;
}

DiscardFilter::DiscardFilter(const DiscardQuery& q, std::int64_t cutoff, Use use) {
  Add("eventTime >= ?");
  Value(cutoff);
  const auto equals = [this](const char* column, const auto& value) {
    if (!value) return;
    Add(std::string(column) + " = ?");
    Value(*value);
  };
  if (use == Use::List && q.beforeId > 0) {
    Add("id < ?");
    Value(q.beforeId);
  }
  equals("direction", q.direction);
  equals("zone", q.zone);
  if (q.securityDetectionScope) Add(kEligibleDiscard);
  if (!q.layerIds.empty()) {
    Add(fmt::format("layerId IN ({})", Placeholders(q.layerIds.size())));
    for (std::int32_t layer : q.layerIds) Value(layer);
  }
  equals("protocol", q.protocol);
  equals("localPort", q.localPort);
  equals("remotePort", q.remotePort);
  equals("interfaceIndex", q.interfaceIndex);
  if (q.remoteAddrLength > 0) {
    Add("addressFamily = ? AND remoteAddr = ?");
    Value(q.remoteAddrFamily);
    values_.emplace_back(std::vector<std::uint8_t>(
        q.remoteAddr.begin(), q.remoteAddr.begin() + std::min<std::size_t>(q.remoteAddrLength, q.remoteAddr.size())));
  }
  if (!q.process.empty()) {
    Add("processPath LIKE ? ESCAPE '\\'");
    values_.emplace_back(ContainsPattern(q.process));
  }
  if (q.processPath) {
    Add("processPath = ?");
    values_.emplace_back(*q.processPath);
  }
  equals("COALESCE(appIdentityId, 0)", q.appIdentityId);
  if (q.filterId && q.filterRuleGroup) {
    Add("(filterId = ? OR filterId IN (SELECT b.filterId FROM appFirewallFilterAttribution a "
        "JOIN appFirewallFilterAttribution b ON b.purpose = a.purpose AND b.scope = a.scope AND "
        "b.decision = a.decision AND b.appIdentityId = a.appIdentityId AND b.appPath = a.appPath "
        "WHERE a.filterId = ?))");
    Value(*q.filterId);
    Value(*q.filterId);
  } else {
    equals("filterId", q.filterId);
  }
  if (q.filterSnapshotId) {
    Add("filterSnapshotId > 0 AND filterSnapshotId = ?");
    Value(*q.filterSnapshotId);
  }
  equals("resolutionStatus", q.resolutionStatus);
  const std::string transport = fmt::format("layerId IN ({})", Placeholders(q.inboundTransport.size()));
  switch (q.cause) {
    case DiscardCause::Any:
      break;
    case DiscardCause::BlockingRule:
      Add("resolutionStatus <> 1 AND filterId > 0");
      break;
    case DiscardCause::Background:
      Add("resolutionStatus = 1");
      break;
    case DiscardCause::TransportFailure:
      Add("resolutionStatus <> 1 AND filterId = 0 AND direction = 0 AND " + transport);
      for (std::int32_t layer : q.inboundTransport) Value(layer);
      break;
    case DiscardCause::Unclassified:
      Add("resolutionStatus <> 1 AND filterId = 0 AND NOT (direction = 0 AND " + transport + ")");
      for (std::int32_t layer : q.inboundTransport) Value(layer);
      break;
  }
  if (q.excludeNoise) Add("resolutionStatus <> 1");
  if (q.hasFilterId) Add("filterId > 0");
}

void DiscardFilter::Add(std::string condition) {
  where_ += where_.empty() ? "WHERE " : " AND ";
  where_ += condition;
}

void DiscardFilter::Bind(Statement& statement) const {
  int index = 1;
  for (const auto& value : values_) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      statement.BindInt64(index, *number, u"Failed to bind discard filter value");
    } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
      statement.BindBlob(index, bytes->data(), bytes->size());
    } else {
      statement.BindUtf8Text(index, std::get<std::string>(value));
    }
    ++index;
  }
}

}  // namespace quill
