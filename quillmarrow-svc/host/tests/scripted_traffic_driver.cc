#include "host/tests/scripted_traffic_driver.h"

#include <algorithm>
#include <cstring>

#include "firewall/tests/le_bytes.h"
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

}  // namespace quill::testing
