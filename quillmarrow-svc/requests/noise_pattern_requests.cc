#include "requests/noise_pattern_requests.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/request_json.h"
#include "host/service_runtime.h"

namespace quill {

namespace {

constexpr std::int32_t kAny = -1;

// An integer key: absent kAny; present within minimum..maximum, else
// "<key> out of range".
std::int32_t ReadBoundedKey(std::string_view json, std::string_view key, std::int32_t minimum, std::int32_t maximum) {
  const std::optional<std::int64_t> value = ReadJsonInt64(json, key);
  if (!value) return kAny;
  if (*value < minimum || *value > maximum) throw std::invalid_argument(fmt::format("{} out of range", key));
  return static_cast<std::int32_t>(*value);
}

bool PortRangeValid(std::int32_t minimum, std::int32_t maximum) {
  if (minimum == kAny && maximum == kAny) return true;
  return minimum != kAny && maximum != kAny && maximum >= minimum;
}

std::string JoinPatterns(const std::vector<NoisePattern>& patterns) {
  std::string joined;
  for (const NoisePattern& pattern : patterns) {
    if (!joined.empty()) joined += ',';
    joined += NoisePatternToJson(pattern);
  }
  return joined;
}

}  // namespace

std::string NoisePatternToJson(const NoisePattern& p) {
  return fmt::format(
      "{{\"id\":{},\"source\":\"{}\",\"enabled\":{},\"key\":\"{}\",\"label\":\"{}\",\"description\":\"{}\","
      "\"direction\":{},\"zone\":{},\"addressFamily\":{},\"protocol\":{},\"localPortMin\":{},\"localPortMax\":{},"
      "\"remotePortMin\":{},\"remotePortMax\":{},\"localAddrClass\":{},\"remoteAddrClass\":{},\"createdAt\":{}}}",
      p.id, EscapeJsonString(p.source), p.enabled, EscapeJsonString(p.builtinKey), EscapeJsonString(p.label),
      EscapeJsonString(p.description), p.direction, p.zone, p.addressFamily, p.protocol, p.localPortMin,
      p.localPortMax, p.remotePortMin, p.remotePortMax, p.localAddrClass, p.remoteAddrClass, p.createdAt);
}

std::int32_t ReadNoiseAddrClass(std::string_view json, std::string_view key) {
  return ReadBoundedKey(json, key, 0, 3);
}

std::string HandleNoiseListPatterns(ServiceRuntime& runtime, std::string_view) {
  return fmt::format("{{\"patterns\":[{}]}}", JoinPatterns(runtime.Database().ListNoisePatterns()));
}

std::string HandleNoiseSetEnabled(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t id = ReadJsonInt64(json, "id").value_or(0);
  const bool enabled = ReadJsonBool(json, "enabled").value_or(true);
  const bool changed = runtime.Database().SetNoisePatternEnabled(id, enabled);
  if (changed) runtime.PublishDiscardsChanged(0);
  return fmt::format("{{\"updated\":{}}}", changed ? 1 : 0);
}

std::string HandleNoiseAddPattern(ServiceRuntime& runtime, std::string_view json) {
  NoisePattern pattern;
  pattern.source = ReadJsonString(json, "source").value_or("user");
  if (pattern.source != "user" && pattern.source != "ai") throw std::invalid_argument("source must be 'user' or 'ai'");
  pattern.label = ReadJsonString(json, "label").value_or("");
  if (pattern.label.empty()) throw std::invalid_argument("label is required");
  pattern.description = ReadJsonString(json, "description").value_or("");
  pattern.direction = ReadBoundedKey(json, "direction", 0, 1);
  pattern.zone = ReadBoundedKey(json, "zone", 0, 1);
  pattern.addressFamily = ReadBoundedKey(json, "addressFamily", 0, 255);
  pattern.protocol = ReadBoundedKey(json, "protocol", 0, 255);
  pattern.localPortMin = ReadBoundedKey(json, "localPortMin", 0, 65535);
  pattern.localPortMax = ReadBoundedKey(json, "localPortMax", 0, 65535);
  pattern.remotePortMin = ReadBoundedKey(json, "remotePortMin", 0, 65535);
  pattern.remotePortMax = ReadBoundedKey(json, "remotePortMax", 0, 65535);
  if (!PortRangeValid(pattern.localPortMin, pattern.localPortMax) ||
      !PortRangeValid(pattern.remotePortMin, pattern.remotePortMax)) {
    throw std::invalid_argument("port range invalid: both bounds required and min <= max");
  }
  // An absent class (-1) is stored as "any" (0).
  pattern.localAddrClass = std::max(ReadNoiseAddrClass(json, "localAddrClass"), 0);
  pattern.remoteAddrClass = std::max(ReadNoiseAddrClass(json, "remoteAddrClass"), 0);
  if (pattern.protocol == kAny && pattern.localPortMin == kAny && pattern.remotePortMin == kAny &&
      pattern.localAddrClass == 0 && pattern.remoteAddrClass == 0) {
    throw std::invalid_argument("pattern must constrain protocol, a port range, or an address class");
  }
  pattern.enabled = true;
  const std::int64_t id = runtime.Database().InsertNoisePattern(pattern);
  runtime.PublishDiscardsChanged(0);
  return fmt::format("{{\"id\":{}}}", id);
}

std::string HandleNoiseDeletePattern(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t id = ReadJsonInt64(json, "id").value_or(0);
  if (!runtime.Database().DeleteNoisePattern(id)) {
    throw std::invalid_argument("pattern not found, or builtin patterns can only be disabled");
  }
  runtime.PublishDiscardsChanged(0);
  return "{\"deleted\":1}";
}

}  // namespace quill
