#include "requests/discard_inspection_request.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/request_json.h"
#include "host/service_runtime.h"
#include "requests/discard_inspection_json.h"
#include "requests/discard_window.h"

namespace quill {

std::string HandleDiscardsInspect(ServiceRuntime& runtime, std::string_view json) {
  const auto window = ReadDiscardWindowSeconds(json);
  const bool all = ReadJsonString(json, "scope").value_or("pending") == "all";
  const NoiseInspectionReport report = runtime.Database().InspectDiscardNoise(window, all, std::nullopt);
  runtime.PruneDiscards();
  return NoiseInspectionReportToJson(report, window);
}

}  // namespace quill
