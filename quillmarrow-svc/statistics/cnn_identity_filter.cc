#include "statistics/cnn_identity_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/text_conversion.h"

namespace quill {
namespace {

constexpr std::string_view kOuterKey = "filter";

std::int32_t ClampTo(std::int64_t value, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, high));
}

bool ProtocolAgrees(const CnnIdentityFilter& filter, const CnnStatsRowView& row) {
  return !filter.hasProtocol || row.protocol == filter.protocol;
}

bool AddressMatches(const CnnIdentityFilter& filter, const CnnStatsRowView& row) {
  if (filter.parsed) return row.family == filter.family && row.remoteAddress == filter.address;
  return FormatIpAddress(row.family, row.remoteAddress) == filter.remoteAddress;
}

}  // namespace

bool CnnIdentityFilter::Matches(const CnnStatsRowView& row) const {
  switch (kind) {
    case CnnFilterKind::AppId: return row.appIdentityId == appId;
    case CnnFilterKind::UserSid: return row.userSid == userSid;
    case CnnFilterKind::RemoteAddress: return AddressMatches(*this, row);
    case CnnFilterKind::RemotePort:
      return row.direction == 1 && row.remotePort == remotePort && ProtocolAgrees(*this, row);
    case CnnFilterKind::LocalPort:
      return row.direction == 0 && row.localPort == localPort && ProtocolAgrees(*this, row);
    case CnnFilterKind::Protocol: return row.protocol == protocol;
  }
  return false;
}

std::string CnnIdentityFilter::ToKey() const {
  switch (kind) {
    case CnnFilterKind::AppId: return fmt::format("appId:{}", appId);
    case CnnFilterKind::UserSid: return fmt::format("userSid:{}", WideToUtf8(userSid));
    case CnnFilterKind::RemoteAddress: return fmt::format("remoteAddress:{}", remoteAddress);
    case CnnFilterKind::RemotePort:
      return hasProtocol ? fmt::format("remotePort:{}:protocol:{}", remotePort, protocol)
                         : fmt::format("remotePort:{}", remotePort);
    case CnnFilterKind::LocalPort:
      return hasProtocol ? fmt::format("localPort:{}:protocol:{}", localPort, protocol)
                         : fmt::format("localPort:{}", localPort);
    case CnnFilterKind::Protocol: return fmt::format("protocol:{}", protocol);
  }
  return {};
}

// Each criterion found sets the kind, so a later one overwrites an earlier
// one: that is why two are refused rather than combined.
std::optional<CnnIdentityFilter> ParseCnnIdentityFilter(std::string_view request) {
  CnnIdentityFilter filter;
  int criteria = 0;
  if (const auto appId = ReadJsonNestedInt64(request, kOuterKey, "appId")) {
    filter.kind = CnnFilterKind::AppId;
    filter.appId = *appId;
    ++criteria;
  }
  if (const auto sid = ReadJsonNestedString(request, kOuterKey, "userSid")) {
    filter.kind = CnnFilterKind::UserSid;
    filter.userSid = Utf8ToWide(*sid);
    ++criteria;
  }
  if (auto address = ReadJsonNestedString(request, kOuterKey, "remoteAddress")) {
    filter.kind = CnnFilterKind::RemoteAddress;
    IpAddressKey key;
    filter.parsed = ParseIpAddress(*address, key);
    filter.family = key.addressFamily;
    filter.address = key.address;
    filter.remoteAddress = std::move(*address);
    ++criteria;
  }
  const auto protocol = ReadJsonNestedInt64(request, kOuterKey, "protocol");
  if (protocol) filter.protocol = ClampTo(*protocol, 255);
  if (const auto port = ReadJsonNestedInt64(request, kOuterKey, "remotePort")) {
    filter.kind = CnnFilterKind::RemotePort;
    filter.remotePort = ClampTo(*port, 65535);
    filter.hasProtocol = protocol.has_value();
    ++criteria;
  }
  if (const auto port = ReadJsonNestedInt64(request, kOuterKey, "localPort")) {
    filter.kind = CnnFilterKind::LocalPort;
    filter.localPort = ClampTo(*port, 65535);
    filter.hasProtocol = protocol.has_value();
    ++criteria;
  }
  if (protocol && filter.kind != CnnFilterKind::RemotePort && filter.kind != CnnFilterKind::LocalPort) {
    filter.kind = CnnFilterKind::Protocol;
    filter.hasProtocol = true;
    ++criteria;
  }
  if (criteria == 0) return std::nullopt;
  if (criteria > 1) throw std::invalid_argument("CNN identity filter requires exactly one filter field.");
  return filter;
}

std::string CnnIdentityFilterToJson(const CnnIdentityFilter& filter) {
  switch (filter.kind) {
    case CnnFilterKind::AppId: return fmt::format("{{\"appId\":{}}}", filter.appId);
    case CnnFilterKind::UserSid:
      return fmt::format("{{\"userSid\":\"{}\"}}", EscapeJsonString(WideToUtf8(filter.userSid)));
    case CnnFilterKind::RemoteAddress:
      return fmt::format("{{\"remoteAddress\":\"{}\"}}", EscapeJsonString(filter.remoteAddress));
    case CnnFilterKind::RemotePort:
      return filter.hasProtocol
                 ? fmt::format("{{\"remotePort\":{},\"protocol\":{}}}", filter.remotePort, filter.protocol)
                 : fmt::format("{{\"remotePort\":{}}}", filter.remotePort);
    case CnnFilterKind::LocalPort:
      return filter.hasProtocol
                 ? fmt::format("{{\"localPort\":{},\"protocol\":{}}}", filter.localPort, filter.protocol)
                 : fmt::format("{{\"localPort\":{}}}", filter.localPort);
    case CnnFilterKind::Protocol: return fmt::format("{{\"protocol\":{}}}", filter.protocol);
  }
  return "{}";
}

}  // namespace quill
