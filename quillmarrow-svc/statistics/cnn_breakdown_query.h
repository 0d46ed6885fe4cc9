// The parameters of "stats.get_cnn_breakdown" and the page of the built
// report they choose. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_stats_report.h"
#include "statistics/stats_period.h"

namespace quill {

struct CnnBreakdownQuery {
  StatsPeriod period;
  std::string breakdown = "remoteIps";  // as sent, echoed in the reply
  std::string mode = "both";            // as sent, logged
  std::int32_t offset = 0;              // 0..2147483647
  std::int32_t limit = 50;              // 1..500
  std::optional<std::int32_t> zone = 1;  // internet unless "all" or "localNetwork"
  std::optional<CnnIdentityFilter> filter;
};

// The request's parameters at `now` (system clock). Unknown texts fall
// back without error; a filter with more than one criterion throws
// std::invalid_argument with its text.
CnnBreakdownQuery ParseCnnBreakdownQuery(std::string_view request, std::int64_t now);

// The list of `report` that "breakdown" and "mode" name: the remote-address
// group and the "both" order for any text they do not know.
const std::vector<CnnBreakdownRow>& SelectBreakdownRows(const CnnStatsReport& report, std::string_view breakdown,
                                                        std::string_view mode);

}  // namespace quill
