#include "statistics/chart_selection.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "common/request_json.h"

namespace quill {

std::optional<std::uint64_t> ParseFlowId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign for unsigned values; the end check refuses
  // anything after the digits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ChartSelection ParseChartSelection(std::string_view json) {
  ChartSelection selection;
  selection.appIdentityId = ReadJsonInt64(json, "appIdentityId").value_or(0);
  selection.afterBucketSecond = ReadJsonInt64(json, "afterBucketSecond").value_or(0);
  const std::optional<std::uint64_t> flowId = ParseFlowId(ReadJsonString(json, "flowId").value_or("0"));
  if (selection.appIdentityId < 0 || selection.afterBucketSecond < 0 || !flowId) {
    throw std::invalid_argument("Invalid Realtime chart selection.");
  }
  selection.flowId = *flowId;
  return selection;
}

}  // namespace quill
