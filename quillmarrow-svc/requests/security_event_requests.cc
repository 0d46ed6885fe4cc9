// Acknowledging, muting and analysing security events.
#include "requests/security_event_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "common/request_json.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/discard_inspection_json.h"
#include "requests/security_display_context.h"

namespace quill {
namespace {

// The analysis looks at the last day of the subject's discards.
constexpr std::int32_t kAnalysisWindowSeconds = 86400;
// Fewer packets than this tell nothing either way.
constexpr std::int64_t kAnalysisMinimumPackets = 10;

constexpr std::int32_t kAnalysisClean = 1;
constexpr std::int32_t kAnalysisSuspicious = 2;
constexpr std::int32_t kAnalysisInconclusive = 3;

// More than a tenth of the packets not explained as noise is suspicious.
std::int32_t AnalysisStatusOf(const NoiseInspectionReport& report) {
  if (report.totalPackets < kAnalysisMinimumPackets) return kAnalysisInconclusive;
  if (report.totalPackets - report.noisePackets > report.totalPackets / 10) return kAnalysisSuspicious;
  return kAnalysisClean;
}

DiscardAddressFilter SubjectFilter(const LocalSecurityEventRecord& event) {
  DiscardAddressFilter filter;
  filter.addressFamily = event.addressFamily;
  filter.address = event.ipAddr;
  filter.length = AddressLengthOf(event.addressFamily);
  filter.interfaceIndex = event.interfaceIndex;
  return filter;
}

}  // namespace

LocalSecurityEventRecord RequireSecurityEvent(AppDb& database, std::string_view json) {
  const std::optional<std::int64_t> id = ReadJsonInt64(json, "id");
  if (!id || *id <= 0) throw std::invalid_argument("security event not found");
  std::optional<LocalSecurityEventRecord> event = database.GetSecurityEvent(*id);
  if (!event) throw std::invalid_argument("security event not found");
  return std::move(*event);
}

std::string HandleSecurityAcknowledge(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t changed = runtime.Database().AcknowledgeSecurityEvents(ReadJsonInt64Array(json, "ids"));
  return fmt::format("{{\"acknowledged\":{}}}", changed);
}

std::string HandleSecuritySetMuted(ServiceRuntime& runtime, std::string_view json) {
  const bool muted = ReadJsonBool(json, "muted").value_or(true);
  const std::int64_t changed = runtime.Database().MuteSecurityEvents(ReadJsonInt64Array(json, "ids"), muted);
  return fmt::format("{{\"updated\":{}}}", changed);
}

std::string HandleSecurityAnalyzeEvent(ServiceRuntime& runtime, std::string_view json) {
  AppDb& database = runtime.Database();
  const LocalSecurityEventRecord event = RequireSecurityEvent(database, json);
  if (!HasNetworkSubject(event)) throw std::invalid_argument("event has no network subject");
  const NoiseInspectionReport report = database.InspectDiscardNoise(kAnalysisWindowSeconds, false, SubjectFilter(event));
  const std::int32_t status = AnalysisStatusOf(report);
  const std::string analysis = NoiseInspectionReportToJson(report, kAnalysisWindowSeconds);
  const std::int64_t analyzedAt = SystemClockToUnixSeconds(SystemClockNow());
  database.SetSecurityEventAnalysis(event.id, status, analysis, analyzedAt);
  runtime.PruneDiscards();
  return fmt::format("{{\"eventId\":{},\"analysisStatus\":{},\"analysisSource\":1,\"analyzedAt\":{},\"analysis\":{}}}",
                     event.id, status, analyzedAt, analysis);
}

}  // namespace quill
