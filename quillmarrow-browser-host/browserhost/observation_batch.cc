#include "browserhost/observation_batch.h"

#include <fmt/format.h>

#include "browserhost/json_scan.h"
#include "platform/text.h"

namespace quill::browserhost {
namespace {

std::string StringMember(std::string_view object, std::string_view key) {
  const std::optional<std::size_t> at = FindJsonValue(object, key);
  if (!at) return {};
  return ParseJsonString(object, *at).value_or(std::string());
}

void AppendCount(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value) {
  if (value) fmt::format_to(std::back_inserter(out), ",\"{}\":{}", key, *value);
}

}  // namespace

ParsedObservations ParseObservations(std::string_view text) {
  ParsedObservations parsed;
  const std::optional<std::vector<std::string_view>> objects = ExtractObservationObjects(text);
  if (!objects) return parsed;
  parsed.found = true;
  for (std::string_view object : *objects) {
    BrowserObservation observation{StringMember(object, "hostname"), StringMember(object, "ip"),
                                   StringMember(object, "scheme"), StringMember(object, "resourceType"),
                                   std::string(ReadJsonNumberText(object, "observedTimeUnixMs"))};
    if (observation.hostname.empty() && observation.ip.empty()) continue;
    parsed.observations.push_back(std::move(observation));
  }
  return parsed;
}

std::string BuildServiceBatchJson(std::string_view browserFamily, std::string_view batchTimeText,
                                  const std::vector<BrowserObservation>& observations) {
  std::string out = fmt::format("{{\"type\":\"{}\",\"browserFamily\":\"{}\",\"batchTimeUnixMs\":{},\"observations\":[",
                                kObservationBatchType, EscapeJsonText(browserFamily), DigitsOrZero(batchTimeText));
  bool first = true;
  for (const BrowserObservation& o : observations) {
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out),
                   "{{\"hostname\":\"{}\",\"ip\":\"{}\",\"scheme\":\"{}\",\"resourceType\":\"{}\","
                   "\"observedTimeUnixMs\":{}}}",
                   EscapeJsonText(o.hostname), EscapeJsonText(o.ip), EscapeJsonText(o.scheme),
                   EscapeJsonText(o.resourceType), DigitsOrZero(o.observedTimeUnixMs));
  }
  out += "]}";
  return out;
}

std::string BuildBrowserReplyJson(const HostLog& log, bool ok, std::uint64_t received, std::string_view error,
                                  const ReplyCounts& counts) {
  // WideToUtf8: empty when the path does not convert.
  const std::string logPath = platform::Utf16ToUtf8Strict(log.LogPath()).value_or(std::string());
  std::string out = fmt::format("{{\"ok\":{},\"received\":{},\"logOpen\":{},\"logPath\":\"{}\"", ok, received,
                                log.IsOpen(), EscapeJsonText(logPath));
  AppendCount(out, "stored", counts.stored);
  AppendCount(out, "browserDomainBaselineCount", counts.baseline);
  AppendCount(out, "browserDomainTotalCount", counts.total);
  AppendCount(out, "browserDomainAddedCount", counts.added);
  if (!error.empty()) fmt::format_to(std::back_inserter(out), ",\"error\":\"{}\"", EscapeJsonText(error));
  out += '}';
  return out;
}

}  // namespace quill::browserhost
