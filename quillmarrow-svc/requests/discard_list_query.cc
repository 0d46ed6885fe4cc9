#include "requests/discard_list_query.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "common/layer_kinds.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "requests/discard_window.h"

namespace quill {

namespace {

constexpr std::int64_t kDefaultLimit = 200;

// Saturated, so that a value beyond 32 bits matches nothing instead of
// wrapping onto a real one.
std::int32_t Saturate32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::int32_t> ReadInt32(std::string_view json, std::string_view key) {
  const std::optional<std::int64_t> value = ReadJsonInt64(json, key);
  if (!value) return std::nullopt;
  return Saturate32(*value);
}

void AddLayerIds(std::vector<std::int32_t>& ids, std::string_view kind) {
  for (std::uint32_t id : LayerIdsForKind(kind)) ids.push_back(static_cast<std::int32_t>(id));
}

std::vector<std::int32_t> ReadLayerIds(std::string_view json) {
  std::vector<std::int32_t> ids;
  for (const std::string& kind : ReadJsonStringList(json, "layerKinds")) AddLayerIds(ids, kind);
  if (ids.empty()) {
    if (const std::optional<std::string> kind = ReadJsonString(json, "layerKind"); kind && !kind->empty()) {
      AddLayerIds(ids, *kind);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void ReadRemoteAddress(std::string_view json, DiscardQuery& query) {
  const std::optional<std::string> text = ReadJsonString(json, "remoteAddr");
  if (!text || text->empty()) return;
  IpAddressKey key;
  if (!ParseIpAddress(*text, key)) throw std::invalid_argument("invalid remoteAddr");
  query.remoteAddrFamily = key.addressFamily;
  query.remoteAddr = key.address;
  query.remoteAddrLength = key.addressFamily == 4 ? 4 : 16;
}

DiscardCause ReadCause(std::string_view json) {
  const std::optional<std::string> cause = ReadJsonString(json, "cause");
  if (!cause) return DiscardCause::Any;
  if (*cause == "blockingRule") return DiscardCause::BlockingRule;
  if (*cause == "background") return DiscardCause::Background;
  if (*cause == "transportFailure") return DiscardCause::TransportFailure;
  if (*cause == "unclassified") return DiscardCause::Unclassified;
  return DiscardCause::Any;
}

void ReadFilterConditions(std::string_view json, DiscardQuery& query) {
  if (const std::optional<std::int64_t> filterId = ReadJsonInt64(json, "filterId"); filterId && *filterId >= 0) {
    query.filterId = *filterId;
    query.filterRuleGroup = ReadJsonBool(json, "filterRuleGroup").value_or(false);
  }
  if (const std::optional<std::string> text = ReadJsonString(json, "filterSnapshotId")) {
    if (const std::optional<std::int64_t> snapshotId = ReadPositiveDecimalText(*text)) {
      query.filterSnapshotId = *snapshotId;
      // One recorded incarnation names exactly one filter.
      query.filterRuleGroup = false;
    }
  }
}

}  // namespace

std::optional<std::int64_t> ReadPositiveDecimalText(std::string_view text) {
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, value);
  if (text.empty() || read.ec != std::errc() || read.ptr != end || value <= 0) return std::nullopt;
  return value;
}

DiscardListRequest ReadDiscardListRequest(std::string_view json) {
  DiscardListRequest request;
  DiscardQuery& q = request.query;
  q.windowSeconds = ReadDiscardWindowSeconds(json);
  q.direction = ReadInt32(json, "direction");
  q.zone = ReadInt32(json, "zone");
  q.layerIds = ReadLayerIds(json);
  q.protocol = ReadInt32(json, "protocol");
  q.localPort = ReadInt32(json, "localPort");
  q.remotePort = ReadInt32(json, "remotePort");
  if (const std::optional<std::int32_t> index = ReadInt32(json, "interfaceIndex"); index && *index > 0) {
    q.interfaceIndex = index;
  }
  ReadRemoteAddress(json, q);
  q.process = ReadJsonString(json, "process").value_or(std::string());
  q.processPath = ReadJsonString(json, "processPath");
  if (const std::optional<std::int64_t> identity = ReadJsonInt64(json, "appIdentityId"); identity && *identity >= 0) {
    q.appIdentityId = identity;
  }
  ReadFilterConditions(json, q);
  if (const std::optional<std::int32_t> status = ReadInt32(json, "resolutionStatus");
      status && *status >= 0 && *status <= 3) {
    q.resolutionStatus = status;
  }
  q.cause = ReadCause(json);
  AddLayerIds(q.inboundTransport, "inboundTransport");
  q.excludeNoise = ReadJsonBool(json, "excludeNoise").value_or(false);
  q.securityDetectionScope = ReadJsonBool(json, "securityDetectionScope").value_or(false);
  q.hasFilterId = ReadJsonBool(json, "hasFilterId").value_or(false);
  q.beforeId = ReadJsonInt64(json, "beforeId").value_or(0);
  q.offset = std::max(0, ReadInt32(json, "offset").value_or(0));
  q.limit = ReadInt32(json, "limit").value_or(kDefaultLimit);
  request.grouped = ReadJsonBool(json, "grouped").value_or(false);
  return request;
}

}  // namespace quill
