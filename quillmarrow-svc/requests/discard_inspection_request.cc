#include "requests/discard_inspection_request.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/request_json.h"
#include "host/service_runtime.h"
#include "requests/discard_inspection_json.h"

namespace quill {

namespace {

constexpr std::int64_t kDefaultWindowSeconds = 86400;
constexpr std::int64_t kMinWindowSeconds = 300;
constexpr std::int64_t kMaxWindowSeconds = 172800;

}  // namespace

std::string HandleDiscardsInspect(ServiceRuntime& runtime, std::string_view json) {
  const auto window = static_cast<std::int32_t>(std::clamp(
      ReadJsonInt64(json, "windowSeconds").value_or(kDefaultWindowSeconds), kMinWindowSeconds, kMaxWindowSeconds));
  const bool all = ReadJsonString(json, "scope").value_or("pending") == "all";
  const NoiseInspectionReport report = runtime.Database().InspectDiscardNoise(window, all, std::nullopt);
  runtime.PruneDiscards();
  return NoiseInspectionReportToJson(report, window);
}

}  // namespace quill
