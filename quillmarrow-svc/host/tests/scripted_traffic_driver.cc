#include "host/tests/scripted_traffic_driver.h"

#include <algorithm>
#include <cstring>

#include "common/tests/le_bytes.h"
#include "platform/clock.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {
namespace {

void AppendU16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A name table entry: u16 count of UTF-16 units, then the units.
void AppendName(Bytes& bytes, const std::u16string& name) {
  AppendU16(bytes, static_cast<std::uint16_t>(name.size()));
  for (const char16_t unit : name) AppendU16(bytes, unit);
}

template <typename Record>
void Append(Bytes& bytes, const Record& record) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&record);
  bytes.insert(bytes.end(), raw, raw + sizeof record);
}

void SetCounters(QUILL_COUNTERS& counters, const std::uint64_t delta[2], const std::uint64_t total[2]) {
  for (int direction = 0; direction < 2; ++direction) {
    counters.deltaBytes[direction] = delta[direction];
    counters.totalBytes[direction] = total[direction];
  }
}

}  // namespace

void ScriptedTrafficDriver::AddAppBytes(std::uint32_t appId, std::uint32_t zone, std::uint64_t inbound,
                                        std::uint64_t outbound) {
  std::lock_guard lock(mutex_);
  AppBytes& app = apps_[appId];
  app.delta[zone][0] += inbound;
  app.delta[zone][1] += outbound;
  app.total[zone][0] += inbound;
  app.total[zone][1] += outbound;
}

void ScriptedTrafficDriver::AddFlowBytes(const ScriptedFlow& flow, std::uint64_t received, std::uint64_t sent) {
  std::lock_guard lock(mutex_);
  FlowBytes& entry = flows_[flow.flowId];
  entry.flow = flow;
  entry.delta[0] += received;
  entry.delta[1] += sent;
  entry.total[0] += received;
  entry.total[1] += sent;
}

void ScriptedTrafficDriver::EndFlow(std::uint64_t flowId) {
  std::lock_guard lock(mutex_);
  flows_.erase(flowId);
}

void ScriptedTrafficDriver::FailNext(Failure failure, int count) {
  std::lock_guard lock(mutex_);
  failures_.insert(failures_.end(), count, failure);
}

ScriptedAnswer ScriptedTrafficDriver::Answer(const ScriptedCall& call) {
  std::lock_guard lock(mutex_);
  if (!failures_.empty()) {
    const Failure failure = failures_.front();
    failures_.erase(failures_.begin());
    if (failure == Failure::DeviceError) return ScriptedAnswer{platform::STATUS_DEVICE_NOT_READY, 0, {}};
    Bytes broken(sizeof(QUILL_NODE_SNAPSHOT));
    PutU32(broken, 0, 12345);  // totalSize that is not the byte count
    return ScriptedAnswer{platform::STATUS_SUCCESS, static_cast<std::uint32_t>(broken.size()), broken};
  }
  QUILL_NODE_QUERY query{};
  std::memcpy(&query, call.input.data(), std::min(call.input.size(), sizeof query));
  const bool withApps = (query.sections & QUILL_SECTION_APPS) != 0;
  const bool withFlows = (query.sections & QUILL_SECTION_FLOWS) != 0;
  const bool withIdentities = (query.sections & (QUILL_SECTION_IDENTITIES | QUILL_SECTION_APPS)) != 0;

  QUILL_NODE_SNAPSHOT header{};
  Bytes bytes(sizeof header);
  bytes.reserve(sizeof header + apps_.size() * sizeof(QUILL_NODE_APP) + flows_.size() * sizeof(QUILL_NODE_FLOW) +
                devicePaths_.size() * (sizeof(QUILL_NODE_IDENTITY) + 256));
  if (withApps) {
    header.appsOffset = static_cast<std::uint32_t>(bytes.size());
    for (const auto& [appId, app] : apps_) {
      QUILL_NODE_APP record{};
      record.appId = appId;
      record.nameIndex = appId - 1;
      SetCounters(record.local, app.delta[0], app.total[0]);
      SetCounters(record.internet, app.delta[1], app.total[1]);
      Append(bytes, record);
      ++header.appCount;
    }
  }
  if (withFlows) {
    header.flowsOffset = static_cast<std::uint32_t>(bytes.size());
    for (const auto& [flowId, entry] : flows_) {
      QUILL_NODE_FLOW record{};
      record.flowId = flowId;
      record.flowKind = entry.flow.kind;
      record.appId = entry.flow.appId;
      record.flags = entry.flow.flags;
      record.direction = entry.flow.kind == 2 ? 0 : 1;
      record.protocol = entry.flow.protocol;
      record.ipVersion = 4;
      record.localPort = entry.flow.localPort;
      record.remotePort = entry.flow.remotePort;
      std::memcpy(record.remoteAddress, entry.flow.remoteAddress.data(), 4);
      SetCounters(record.counters, entry.delta, entry.total);
      Append(bytes, record);
      ++header.flowCount;
    }
  }
  if (withIdentities) {
    header.identitiesOffset = static_cast<std::uint32_t>(bytes.size());
    for (std::uint32_t appId = query.sinceAppId + 1; appId <= devicePaths_.size(); ++appId) {
      QUILL_NODE_IDENTITY identity{};
      identity.appId = appId;
      identity.nameIndex = appId - 1;
      Append(bytes, identity);
      ++header.identityCount;
    }
  }
  header.nameCount = static_cast<std::uint32_t>(devicePaths_.size());
  header.namesOffset = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t i = query.knownNameCount; i < header.nameCount; ++i) AppendName(bytes, devicePaths_[i]);
  header.namesLength = static_cast<std::uint32_t>(bytes.size() - header.namesOffset);
  if (header.namesLength == 0) header.namesOffset = 0;
  for (const auto& [appId, app] : apps_) {
    for (int direction = 0; direction < 2; ++direction) {
      header.localTotals.totalBytes[direction] += app.total[0][direction];
      header.internetTotals.totalBytes[direction] += app.total[1][direction];
    }
  }
  header.totalSize = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  if (bytes.size() > call.outputLength) {
    return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes(header.totalSize)};
  }
  if (query.takeDeltas != 0) {
    if (withApps) {
      for (auto& [appId, app] : apps_) std::memset(app.delta, 0, sizeof app.delta);
    }
    if (withFlows) {
      for (auto& [flowId, entry] : flows_) std::memset(entry.delta, 0, sizeof entry.delta);
    }
  }
  return ScriptedAnswer{platform::STATUS_SUCCESS, header.totalSize, bytes};
}

void ScriptedTrafficDriver::SetRealtimeAppRows(std::uint32_t zone, std::vector<QUILL_REALTIME_ROW> rows) {
  std::lock_guard lock(mutex_);
  realtimeAppRows_[zone] = std::move(rows);
}

void ScriptedTrafficDriver::SetRealtimeFlowRows(std::uint32_t zone, std::uint32_t appId,
                                                std::vector<QUILL_REALTIME_ROW> rows) {
  std::lock_guard lock(mutex_);
  realtimeFlowRows_[{zone, appId}] = std::move(rows);
}

void ScriptedTrafficDriver::ResetAfterRealtimeReplies(int replies) {
  std::lock_guard lock(mutex_);
  repliesBeforeReset_ = replies;
}

void ScriptedTrafficDriver::AddDevicePath(std::u16string devicePath) {
  std::lock_guard lock(mutex_);
  devicePaths_.push_back(std::move(devicePath));
}

void ScriptedTrafficDriver::ResetCounters() {
  std::lock_guard lock(mutex_);
  ++resetGeneration_;
}

ScriptedAnswer ScriptedTrafficDriver::AnswerRealtime(const ScriptedCall& call) {
  std::lock_guard lock(mutex_);
  QUILL_REALTIME_QUERY query{};
  std::memcpy(&query, call.input.data(), std::min(call.input.size(), sizeof query));
  // A global reply leads with the global row; the rest is copied only once
  // the buffer is large enough.
  static const std::vector<QUILL_REALTIME_ROW> kNoRows;
  const std::vector<QUILL_REALTIME_ROW>* body = &kNoRows;
  std::vector<QUILL_REALTIME_ROW> lead;
  if (query.kind == 4) {
    const auto found = realtimeFlowRows_.find({query.zone, query.appId});
    if (found != realtimeFlowRows_.end()) body = &found->second;
  } else {
    QUILL_REALTIME_ROW& global = lead.emplace_back();
    global.rowKind = 1;
    global.active = 1;
    const std::vector<QUILL_REALTIME_ROW>& apps = realtimeAppRows_[query.zone];
    for (const QUILL_REALTIME_ROW& app : apps) {
      for (int direction = 0; direction < 2; ++direction) global.totalBytes[direction] += app.totalBytes[direction];
    }
    if (query.kind == 2) body = &apps;
  }
  const std::size_t rowCount = lead.size() + body->size();
  QUILL_REALTIME_SNAPSHOT header{};
  header.totalSize = static_cast<std::uint32_t>(sizeof header + rowCount * sizeof(QUILL_REALTIME_ROW));
  header.version = 1;
  header.kind = query.kind;
  header.zone = query.zone;
  header.rowCount = static_cast<std::uint32_t>(rowCount);
  header.rowSize = sizeof(QUILL_REALTIME_ROW);
  header.driverStartTime = kDriverStartTime;
  header.resetGeneration = resetGeneration_;
  header.lastResetTime = kDriverStartTime + resetGeneration_;
  header.snapshotTime = kDriverStartTime + 1000 + realtimeReplies_;
  if (header.totalSize > call.outputLength) {
    return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes(header.totalSize)};
  }
  Bytes bytes;
  bytes.reserve(header.totalSize);
  Append(bytes, header);
  for (const QUILL_REALTIME_ROW& row : lead) Append(bytes, row);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(body->data());
  bytes.insert(bytes.end(), raw, raw + body->size() * sizeof(QUILL_REALTIME_ROW));
  ++realtimeReplies_;
  if (repliesBeforeReset_ > 0 && --repliesBeforeReset_ == 0) {
    ++resetGeneration_;
    repliesBeforeReset_ = -1;
  }
  return ScriptedAnswer{platform::STATUS_SUCCESS, header.totalSize, std::move(bytes)};
}

void ScriptedCharts::AddBytes(std::uint32_t scope, std::uint64_t id, std::int64_t unixSecond, const Seconds& bytes) {
  std::lock_guard lock(mutex_);
  Seconds& second = charts_[{scope, id}][unixSecond];
  for (std::size_t series = 0; series < second.size(); ++series) second[series] += bytes[series];
}

void ScriptedCharts::ResetNext() {
  std::lock_guard lock(mutex_);
  resetNext_ = true;
}

ScriptedAnswer ScriptedCharts::Answer(const ScriptedCall& call) {
  constexpr std::uint64_t kTo1601 = 11644473600;
  constexpr std::uint64_t kWindow = 300;
  std::lock_guard lock(mutex_);
  QUILL_CHART_RANGE_QUERY query{};
  std::memcpy(&query, call.input.data(), std::min(call.input.size(), sizeof query));
  const std::uint64_t id = query.scope == 2 ? query.appId : query.scope == 4 ? query.flowId : 0;
  const auto chart = charts_.find({query.scope, id});
  if (chart == charts_.end()) return ScriptedAnswer{platform::STATUS_NOT_FOUND, 0, {}};
  const auto now = static_cast<std::uint64_t>(platform::ClockSource::Current().SystemTimeAsFileTime()) / 10'000'000;
  const std::uint64_t complete = now - 1;
  QUILL_CHART_RANGE_SNAPSHOT header{};
  const std::uint64_t after = query.afterSecond;
  if (std::exchange(resetNext_, false) || after == 0 || after > complete || complete - after > kWindow) {
    header.windowReset = 1;
    header.count = kWindow;
    header.firstSecond = complete - kWindow + 1;
  } else {
    header.count = static_cast<std::uint32_t>(complete - after);
    header.firstSecond = header.count == 0 ? 0 : after + 1;
  }
  header.totalSize = static_cast<std::uint32_t>(sizeof header + 32 * header.count);
  header.version = 1;
  header.scope = query.scope;
  header.appId = query.appId;
  header.seriesCount = 4;
  header.flowId = query.flowId;
  header.lastSecond = header.count == 0 ? 0 : complete;
  header.completeSecond = complete;
  Bytes bytes(header.totalSize, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  for (std::uint32_t i = 0; i < header.count; ++i) {
    const auto second = chart->second.find(static_cast<std::int64_t>(header.firstSecond + i - kTo1601));
    if (second == chart->second.end()) continue;
    for (std::uint32_t series = 0; series < 4; ++series) {
      PutU64(bytes, sizeof header + 8 * (std::size_t{series} * header.count + i), second->second[series]);
    }
  }
  return ScriptedAnswer{platform::STATUS_SUCCESS, header.totalSize, std::move(bytes)};
}

}  // namespace quill::testing
