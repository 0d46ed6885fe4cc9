// The parameters of "realtime.chart": which chart (a flow, an application
// identity or the whole machine) and the reader's newest second.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

struct ChartSelection {
  std::int64_t appIdentityId = 0;
  std::int64_t afterBucketSecond = 0;  // Unix second; 0 for a full window
  std::uint64_t flowId = 0;
};

// One or more decimal digits and nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> ParseFlowId(std::string_view text);

// "appIdentityId" and "afterBucketSecond" (integers, default 0) and
// "flowId" (a string of digits, default "0"; a value that is not a string
// counts as absent). Throws std::invalid_argument "Invalid Realtime chart
// selection." for a negative integer or a flowId ParseFlowId refuses.
ChartSelection ParseChartSelection(std::string_view json);

}  // namespace quill
