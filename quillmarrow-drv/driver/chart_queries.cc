#include "driver/chart_queries.h"

#include <algorithm>
#include <cstring>

#include "driver/traffic_lookup.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

// The chart of one scope with the reference that keeps it alive.
class ChartReference {
 public:
  ChartReference() = default;
  ~ChartReference() {
    if (app_ != nullptr) ReleaseApp(app_);
    if (instance_ != nullptr) ReleaseInstance(instance_);
    if (flow_ != nullptr) ReleaseFlow(flow_);
  }
  ChartReference(const ChartReference&) = delete;
  ChartReference& operator=(const ChartReference&) = delete;

  // STATUS_INVALID_PARAMETER for an unknown scope, STATUS_NOT_FOUND without
  // the entity or a chart.
  NTSTATUS Find(std::uint32_t scope, std::uint32_t appId, std::uint32_t processId, std::uint64_t flowId) {
    switch (scope) {
      case 1:
        chart_ = kernel::InterlockedRead(Driver().traffic.globalChart);
        break;
      case 2:
        app_ = ReferenceApp(appId);
        if (app_ == nullptr) return platform::STATUS_NOT_FOUND;
        chart_ = app_->chart;
        break;
      case 3:
        instance_ = ReferenceInstance(appId, processId);
        if (instance_ == nullptr) return platform::STATUS_NOT_FOUND;
        chart_ = instance_->chart;
        break;
      case 4:
        flow_ = ReferenceFlow(flowId);
        if (flow_ == nullptr) return platform::STATUS_NOT_FOUND;
        chart_ = kernel::InterlockedRead(flow_->chart);
        break;
      default:
        return platform::STATUS_INVALID_PARAMETER;
    }
    return chart_ == nullptr || chart_->seconds == 0 ? platform::STATUS_NOT_FOUND : platform::STATUS_SUCCESS;
  }

  TrafficChart* Chart() const { return chart_; }
  // The reply's application: the flow's for scope 4.
  std::uint32_t AppId(std::uint32_t queried) const { return flow_ != nullptr ? flow_->appId : queried; }

 private:
  AppEntry* app_ = nullptr;
  InstanceEntry* instance_ = nullptr;
  FlowEntry* flow_ = nullptr;
  TrafficChart* chart_ = nullptr;
};

std::uint64_t CurrentSecond() { return ChartSecond(kernel::QuerySystemTimePrecise()); }

}  // namespace

NTSTATUS QueryChart(const QUILL_CHART_QUERY& query, void* output, std::size_t outputLength,
                    std::uint32_t* information, std::uint32_t* neededSize) {
  ChartReference reference;
  const NTSTATUS status = reference.Find(query.scope, query.appId, query.processId, query.flowId);
  if (!platform::NtSuccess(status)) return status;
  TrafficChart* chart = reference.Chart();
  const std::uint64_t size = sizeof(QUILL_CHART_SNAPSHOT) + std::uint64_t{32} * chart->seconds;
  if (outputLength < size) {
    *neededSize = static_cast<std::uint32_t>(size);
    return platform::STATUS_BUFFER_TOO_SMALL;
  }
  const bool global = query.scope == 1;
  QUILL_CHART_SNAPSHOT header{};
  header.totalSize = static_cast<std::uint32_t>(size);
  header.scope = query.scope;
  header.appId = global ? 0 : reference.AppId(query.appId);
  header.processId = global ? 0 : query.processId;
  header.seconds = chart->seconds;
  header.flowId = global ? 0 : query.flowId;
  auto* out = static_cast<std::uint8_t*>(output);
  // The samples are copied through the output in place; the system buffer
  // is 8-byte aligned and the header 48 bytes long.
  CopyChartRing(chart, reinterpret_cast<std::uint64_t*>(out + sizeof(header)), &header.head, &header.lastSecond);
  std::memcpy(out, &header, sizeof(header));
  *information = static_cast<std::uint32_t>(size);
  return platform::STATUS_SUCCESS;
}

NTSTATUS QueryChartRange(const QUILL_CHART_RANGE_QUERY& query, void* output, std::size_t outputLength,
                         std::uint32_t* information, std::uint32_t* neededSize) {
  if (query.size != sizeof(QUILL_CHART_RANGE_QUERY) || query.version != 1 || query.maxSeconds == 0) {
    return platform::STATUS_INVALID_PARAMETER;
  }
  ChartReference reference;
  const NTSTATUS status = reference.Find(query.scope, query.appId, query.processId, query.flowId);
  if (!platform::NtSuccess(status)) return status;
  TrafficChart* chart = reference.Chart();

  const std::uint64_t current = CurrentSecond();
  const std::uint64_t complete = current == 0 ? 0 : current - 1;
  const std::uint64_t window = std::min<std::uint64_t>(query.maxSeconds, chart->seconds);
  QUILL_CHART_RANGE_SNAPSHOT header{};
  std::uint64_t count;
  if (query.afterSecond == 0 || query.afterSecond > complete || complete - query.afterSecond > window) {
    header.windowReset = 1;
    count = window;
    header.firstSecond = complete < window ? 0 : complete - window + 1;
  } else {
    count = complete - query.afterSecond;
    header.firstSecond = count == 0 ? 0 : query.afterSecond + 1;
  }
  const std::uint64_t size = sizeof(QUILL_CHART_RANGE_SNAPSHOT) + 32 * count;
  if (outputLength < size) {
    *neededSize = static_cast<std::uint32_t>(size);
    return platform::STATUS_BUFFER_TOO_SMALL;
  }
  const bool global = query.scope == 1;
  header.totalSize = static_cast<std::uint32_t>(size);
  header.version = 1;
  header.scope = query.scope;
  header.appId = global ? 0 : reference.AppId(query.appId);
  header.processId = global ? 0 : query.processId;
  header.count = static_cast<std::uint32_t>(count);
  header.seriesCount = kChartSeries;
  header.flowId = global ? 0 : query.flowId;
  header.lastSecond = count != 0 && current != 0 ? current - 1 : 0;
  header.completeSecond = complete;

  auto* samples = reinterpret_cast<std::uint64_t*>(static_cast<std::uint8_t*>(output) + sizeof(header));
  bool stable = false;
  for (int attempt = 0; attempt < kChartRangeAttempts && !stable; ++attempt) {
    stable = ReadChartRange(chart, header.firstSecond, header.count, samples);
  }
  if (!stable) return platform::STATUS_RETRY;
  std::memcpy(output, &header, sizeof(header));
  *information = static_cast<std::uint32_t>(size);
  return platform::STATUS_SUCCESS;
}

}  // namespace quill::drv
