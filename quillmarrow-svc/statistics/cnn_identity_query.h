// The parameters of "stats.get_cnn_identity_report". Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_identity_order.h"
#include "statistics/stats_period.h"

namespace quill {

struct CnnIdentityQuery {
  StatsPeriod period;
  CnnIdentityFilter filter;
  std::string sortBy = "totalBytes";  // as sent, logged
  SortDirection direction = SortDirection::Descending;
  std::int32_t offset = 0;               // 0..2147483647
  std::int32_t limit = 20;               // 1..500
  std::optional<std::int32_t> zone = 1;  // internet unless "all" or "localNetwork"
};

// The request's parameters at `now` (system clock). Unknown sort keys,
// directions and zones fall back without error. Throws
// std::invalid_argument when the request has no filter criterion, and the
// filter's own error for more than one.
CnnIdentityQuery ParseCnnIdentityQuery(std::string_view request, std::int64_t now);

}  // namespace quill
