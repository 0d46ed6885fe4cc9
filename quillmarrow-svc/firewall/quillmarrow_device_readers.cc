// The snapshot readers of the device client: each sends one request, checks
// what the service relies on and keeps the caches and the "driver lacks
// this request" marks.
#include <algorithm>

#include "common/dos_device_path.h"
#include "firewall/quillmarrow_device.h"
#include "firewall/sid_bytes.h"
#include "common/service_log.h"
#include "platform/error.h"
#include "traffic/discard_telemetry.h"
#include "traffic/node_name_table.h"
#include "traffic/node_snapshot_header.h"
#include "traffic/node_snapshot_sections.h"
#include "traffic/realtime_snapshot_reply.h"
#include "traffic/reply_evidence_reply.h"

namespace quill {

namespace {

using platform::HresultFromWin32;

constexpr std::uint32_t kAllApps = 0xFFFFFFFF;
// Pruning the known identities walks the whole cache; it waits for this many
// new identities.
constexpr std::uint32_t kNewAppsBeforePrune = 50;
constexpr std::uint32_t kChartRangeSeconds = 300;
constexpr std::uint32_t kChartRangeBufferSize = sizeof(QUILL_CHART_RANGE_SNAPSHOT) + kChartRangeSeconds * 32;
static_assert(kChartRangeBufferSize == 9664);

template <typename Record>
std::span<const std::uint8_t> RecordBytes(const Record& record) {
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(record)};
}

// The answers of a driver that does not have a request.
bool IsUnknownRequest(const platform::HresultError& error) {
  return error.code() == HresultFromWin32(platform::ERROR_INVALID_FUNCTION) ||
         error.code() == HresultFromWin32(platform::ERROR_NOT_SUPPORTED);
}

GrowingReadRule RealtimeReadRule(std::uint32_t kind) {
  return {kind == 4 ? 16u << 10 : 64u << 10, 0, 16u << 20, u"Realtime snapshot exceeds its memory limit"};
}

}  // namespace

DeviceBytes QuillmarrowDevice::GetRealtimeSnapshot(std::uint32_t kind, std::uint32_t zone, std::uint32_t appId) {
  const QUILL_REALTIME_QUERY query{sizeof(QUILL_REALTIME_QUERY), 1, kind, zone, appId, 0};
  DeviceBytes reply =
      ReadGrowing<DeviceBytes>(IOCTL_QUILL_GET_REALTIME_SNAPSHOT, RecordBytes(query), RealtimeReadRule(kind));
  CheckRealtimeSnapshotReply(reply, kind, zone);
  return reply;
}

std::vector<std::uint8_t> QuillmarrowDevice::GetNodeData(std::uint32_t sections, std::uint8_t takeDeltas) {
  QUILL_NODE_QUERY query{};
  std::optional<std::uint32_t> highestKnown;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    highestKnown = knownApps_.MaxAppId();
    query.sinceAppId = highestKnown.value_or(kAllApps);
    query.knownNameCount = static_cast<std::uint32_t>(knownApps_.Names().size());
    query.sections = sections;
    query.takeDeltas = takeDeltas;
    generation = cacheGeneration_;
  }
  // A snapshot is about as large as the last one: starting there saves the
  // driver building a large one twice, first only for its size.
  GrowingReadRule rule = kNodeDataRead;
  const std::uint64_t lastSize = lastNodeDataSize_.load();
  rule.initialSize = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(lastSize + lastSize / 8, rule.initialSize, rule.limit));
  std::vector<std::uint8_t> snapshot = ReadGrowing(IOCTL_QUILL_GET_NODE_DATA, RecordBytes(query), rule);
  lastNodeDataSize_.store(static_cast<std::uint32_t>(snapshot.size()));
  const std::optional<QUILL_NODE_SNAPSHOT> header = GetNodeSnapshotHeader(snapshot);
  if (!header) platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"Invalid driver node snapshot");
  {
    // Another snapshot may have updated the caches since the query was built;
    // the update is computed against this query, not against the cache.
    std::lock_guard lock(mutex_);
    if (generation == cacheGeneration_) UpdateNodeCaches(snapshot, *header, query, highestKnown);
  }
  return snapshot;
}

void QuillmarrowDevice::UpdateNodeCaches(std::span<const std::uint8_t> snapshot, const QUILL_NODE_SNAPSHOT& header,
                                         const QUILL_NODE_QUERY& query, std::optional<std::uint32_t> highestKnown) {
  UpdateNodeNameTable(snapshot, header, query.knownNameCount, knownApps_.Names());
  const std::vector<std::u16string>& names = knownApps_.Names();
  for (const NodeIdentityEntry& entry : ReadNodeIdentities(snapshot, header)) {
    DriverAppIdentity identity;
    identity.appId = entry.appId;
    if (entry.nameIndex < names.size()) identity.devicePath = names[entry.nameIndex];
    identity.dosPath = NtPathToDosPath(identity.devicePath);
    identity.identitySid = SidBytesToString(entry.identitySid);
    knownApps_.Record(std::move(identity));
  }
  if ((query.sections & QUILL_SECTION_APPS) != 0 && knownApps_.NewAppsSincePrune() >= kNewAppsBeforePrune) {
    knownApps_.Prune(ReadNodeAppIds(snapshot, header), highestKnown);
  }
}

std::vector<std::uint8_t> QuillmarrowDevice::GetNodeChart() {
  const QUILL_CHART_QUERY query{1, 0, 0, 0, 0};
  std::vector<std::uint8_t> chart = ReadGrowing(IOCTL_QUILL_GET_NODE_CHART, RecordBytes(query), kNodeChartRead);
  CheckNodeChartReply(chart);
  return chart;
}

ChartRange QuillmarrowDevice::GetChartRange(std::uint32_t scope, std::uint64_t afterSecond, std::uint32_t appId,
                                            std::uint64_t flowId) {
  {
    std::lock_guard lock(mutex_);
    if (chartRangeUnsupported_) return {};
  }
  const QUILL_CHART_RANGE_QUERY query{sizeof(QUILL_CHART_RANGE_QUERY), 1, scope, appId, 0, kChartRangeSeconds,
                                      flowId, afterSecond};
  ChartRange range;
  range.bytes.resize(kChartRangeBufferSize);
  std::uint32_t bytes = 0;
  try {
    DeviceIoControlSync(IOCTL_QUILL_GET_CHART_RANGE, &query, sizeof(query), range.bytes.data(),
                        kChartRangeBufferSize, &bytes);
  } catch (const platform::HresultError& error) {
    if (!IsUnknownRequest(error)) throw;
    std::lock_guard lock(mutex_);
    chartRangeUnsupported_ = true;
    return {};
  }
  range.bytes.resize(bytes);
  CheckChartRangeReply(range.bytes);
  range.available = true;
  return range;
}

DiscardTelemetryBatch QuillmarrowDevice::GetDiscardTelemetry(std::int32_t maxRecords) {
  if (maxRecords <= 0) return {};
  const auto records = std::min<std::uint32_t>(static_cast<std::uint32_t>(maxRecords), kMaxDiscardRecords);
  discardBuffer_.resize(records * sizeof(QUILL_DISCARD_RECORD) + sizeof(QUILL_DISCARD_HEADER_V2));
  const auto size = static_cast<std::uint32_t>(discardBuffer_.size());
  const auto drain = [&](std::uint32_t code, DiscardHeaderVersion version) {
    std::uint32_t bytes = 0;
    DeviceIoControlSync(code, nullptr, 0, discardBuffer_.data(), size, &bytes);
    return ParseDiscardTelemetry(std::span(discardBuffer_).first(bytes), version);
  };
  bool askVersion2 = false;
  {
    std::lock_guard lock(mutex_);
    askVersion2 = !discardsV2Unsupported_;
  }
  if (askVersion2) {
    try {
      return drain(IOCTL_QUILL_GET_DISCARDS_V2, DiscardHeaderVersion::V2);
    } catch (const platform::HresultError& error) {
      if (!IsUnknownRequest(error)) throw;
      std::lock_guard lock(mutex_);
      discardsV2Unsupported_ = true;
    }
  }
  return drain(IOCTL_QUILL_GET_DISCARDS, DiscardHeaderVersion::V1);
}

ReplyEvidenceSnapshot QuillmarrowDevice::GetReplyEvidenceSnapshot() {
  {
    std::lock_guard lock(mutex_);
    if (replyEvidenceUnsupported_) return {};
  }
  std::vector<std::uint8_t> reply(QUILL_REPLY_EVIDENCE_MIN_OUTPUT);
  std::uint32_t bytes = 0;
  try {
    DeviceIoControlSync(IOCTL_QUILL_GET_REPLY_EVIDENCE, nullptr, 0, reply.data(),
                        static_cast<std::uint32_t>(reply.size()), &bytes);
  } catch (const platform::HresultError& error) {
    if (!IsUnknownRequest(error)) throw;
    {
      std::lock_guard lock(mutex_);
      replyEvidenceUnsupported_ = true;
    }
    ServiceLog::Info("Recent outgoing reply evidence unavailable; loaded driver uses legacy detection coverage");
    return {};
  }
  reply.resize(bytes);
  ReplyEvidenceSnapshot snapshot = ParseReplyEvidenceSnapshot(reply);
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = snapshot.overwrittenCount != lastLoggedEvictions_;
    lastLoggedEvictions_ = snapshot.overwrittenCount;
  }
  if (changed) {
    ServiceLog::Info("Recent outgoing reply evidence capacity evictions={}; unmatched traffic remains eligible for "
                     "detection",
                     snapshot.overwrittenCount);
  }
  return snapshot;
}

}  // namespace quill
