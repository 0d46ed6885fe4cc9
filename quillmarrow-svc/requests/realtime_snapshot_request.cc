// "realtime.snapshot" and "realtime.reset": the driver's realtime counters
// as one consistent snapshot, handed out in pages.
#include "requests/statistics_requests.h"

#include <mutex>
#include <stdexcept>

#include "common/request_json.h"
#include "firewall/device_bytes.h"
#include "host/failure_log.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "quilldrv/control_interface.h"
#include "statistics/realtime_snapshot_builder.h"

namespace quill {
namespace {

constexpr std::uint32_t kGlobalRowOnly = 1;
constexpr std::uint32_t kGlobalAndApps = 2;
constexpr std::uint32_t kAppFlows = 4;
constexpr std::uint32_t kBothZones = 2;
constexpr std::int64_t kMostLatest = 1000;

struct RealtimeSelection {
  std::uint32_t zone = 1;
  std::int64_t appIdentityId = 0;
  bool connectionView = false;
  std::size_t latest = 0;
};

RealtimeSelection ReadSelection(std::string_view json) {
  const std::int64_t zone = ReadJsonInt64(json, "zone").value_or(1);
  const std::int64_t appIdentityId = ReadJsonInt64(json, "appIdentityId").value_or(0);
  const std::int64_t latest = ReadJsonInt64(json, "latest").value_or(0);
  const bool connectionView = appIdentityId != 0 || ReadJsonBool(json, "connections").value_or(false);
  if (zone < 0 || zone > kBothZones || appIdentityId < 0 || latest < 0 || latest > kMostLatest ||
      (latest != 0 && !connectionView)) {
    throw std::invalid_argument("Invalid Realtime selection.");
  }
  return {static_cast<std::uint32_t>(zone), appIdentityId, connectionView, static_cast<std::size_t>(latest)};
}

// The application ids of one reply's rows; a failed registration leaves
// rows without ids rather than failing the snapshot.
RealtimeIdentityMap IdentityMapOf(ServiceRuntime& runtime, const RealtimeReplyView& reply) {
  const std::vector<std::uint32_t> appIds = reply.AppIdsAfterFirst();
  const RealtimeIdentitySource source{
      [&runtime] { return runtime.Device().GetKnownApps(); },
      [&runtime] { runtime.Device().GetNodeData(QUILL_SECTION_IDENTITIES, 0); },
      [&runtime] {
        try {
          runtime.FlushNewDriverApps();
        } catch (...) {
          LogCaughtFailure(LogLevel::Warning, "Failed to register apps for the realtime snapshot",
                           OtherFailureText::WithWhat);
        }
      }};
  return BuildRealtimeIdentityMap(appIds, source);
}

// The flows of each application row of `reply` (zone `zone`), of one
// identity when the selection names one.
void AppendFlows(ServiceRuntime& runtime, const RealtimeSelection& selection, std::uint32_t zone,
                 const RealtimeReplyView& reply, const RealtimeIdentityMap& identities,
                 RealtimeSnapshotBuilder& builder) {
  for (std::size_t i = 1; i < reply.RowCount(); ++i) {
    const std::uint32_t appId = reply.Row(i).appId;
    if (selection.appIdentityId != 0 && RealtimeIdsOf(identities, appId).appIdentityId != selection.appIdentityId) {
      continue;
    }
    const DeviceBytes bytes = runtime.Device().GetRealtimeSnapshot(kAppFlows, zone, appId);
    const RealtimeReplyView flows(bytes);
    builder.TakeStamps(flows.Header());
    builder.AppendFlowRows(flows, identities);
  }
}

void ReadZone(ServiceRuntime& runtime, const RealtimeSelection& selection, std::uint32_t zone,
              RealtimeSnapshotBuilder& builder) {
  const bool withApps = selection.connectionView || selection.zone == kBothZones || selection.zone == zone;
  const DeviceBytes bytes =
      runtime.Device().GetRealtimeSnapshot(withApps ? kGlobalAndApps : kGlobalRowOnly, zone, 0);
  const RealtimeReplyView reply(bytes);
  builder.TakeStamps(reply.Header());
  const RealtimeIdentityMap identities = IdentityMapOf(runtime, reply);
  if (selection.connectionView) {
    AppendFlows(runtime, selection, zone, reply, identities, builder);
    return;
  }
  builder.ReserveRows(reply.RowCount());
  for (std::size_t i = 0; i < reply.RowCount(); ++i) builder.AppendRealtimeRow(reply.Row(i), i == 0, zone, identities);
}

}  // namespace

RawPayload HandleRealtimeSnapshot(ServiceRuntime& runtime, std::string_view json) {
  const std::int64_t token = ReadJsonInt64(json, "token").value_or(0);
  const std::int64_t offset = ReadJsonInt64(json, "offset").value_or(0);
  if (token < 0 || offset < 0 || offset > 0xFFFFFFFFll) throw std::invalid_argument("Invalid Realtime cursor.");
  RealtimeSnapshotSessions& sessions = runtime.SnapshotSessions();
  if (token != 0) {
    std::lock_guard lock(sessions.Mutex());
    return sessions.ReadPage(static_cast<std::uint64_t>(token), static_cast<std::uint32_t>(offset));
  }

  const RealtimeSelection selection = ReadSelection(json);
  std::lock_guard lock(runtime.StatisticsMutex());
  RealtimeSnapshotBuilder builder(selection.connectionView ? kRealtimeConnectionView : kRealtimeApplicationView,
                                  selection.zone);
  const bool bothZones = !selection.connectionView || selection.zone == kBothZones;
  for (std::uint32_t zone = 0; zone < kBothZones; ++zone) {
    if (bothZones || zone == selection.zone) ReadZone(runtime, selection, zone, builder);
  }
  if (selection.latest != 0) builder.KeepLatest(selection.latest);
  return sessions.Begin(builder.Header(), builder.TakeRows());
}

void HandleRealtimeReset(ServiceRuntime& runtime) {
  std::lock_guard lock(runtime.StatisticsMutex());
  runtime.Device().ResetCounters();
  runtime.SnapshotSessions().Clear();
  runtime.PublishStateChanged("realtime", {"totals"});
}

}  // namespace quill
