#include "traffic/tests/driver_reply_builder.h"

namespace quill::testing {

Bytes NodeSnapshot(const NodeSnapshotSpec& spec) {
  Bytes bytes(240, 0);
  const auto section = [&](std::size_t countField, std::size_t offsetField, std::size_t count, std::size_t size) {
    PutU32(bytes, countField, static_cast<std::uint32_t>(count));
    if (count == 0) return std::size_t{0};
    const std::size_t at = bytes.size();
    PutU32(bytes, offsetField, static_cast<std::uint32_t>(at));
    bytes.resize(at + count * size, 0);
    return at;
  };
  const std::size_t apps = section(kNodeAppCount, kNodeAppsOffset, spec.appIds.size(), 280);
  for (std::size_t i = 0; i < spec.appIds.size(); ++i) PutU32(bytes, apps + i * 280 + 4, spec.appIds[i]);
  section(kNodeInstanceCount, kNodeInstancesOffset, spec.instances, 208);
  section(kNodeFlowCount, kNodeFlowsOffset, spec.flows, 248);
  const std::size_t identities = section(kNodeIdentityCount, kNodeIdentitiesOffset, spec.identities.size(), 84);
  for (std::size_t i = 0; i < spec.identities.size(); ++i) {
    const std::size_t at = identities + i * 84;
    const NodeIdentitySpec& identity = spec.identities[i];
    PutU32(bytes, at + 0, identity.appId);
    PutU32(bytes, at + 4, identity.nameIndex);
    PutU32(bytes, at + 8, static_cast<std::uint32_t>(identity.sid.size()));
    for (std::size_t b = 0; b < identity.sid.size() && b < 68; ++b) bytes[at + 16 + b] = identity.sid[b];
  }
  PutU32(bytes, kNodeNameCount, spec.nameCount);
  if (!spec.names.empty()) {
    const std::size_t at = bytes.size();
    for (const std::u16string& name : spec.names) {
      const std::size_t entry = bytes.size();
      bytes.resize(entry + 2 + 2 * name.size(), 0);
      PutU16(bytes, entry, static_cast<std::uint16_t>(name.size()));
      for (std::size_t u = 0; u < name.size(); ++u) PutU16(bytes, entry + 2 + 2 * u, name[u]);
    }
    PutU32(bytes, kNodeNamesOffset, static_cast<std::uint32_t>(at));
    PutU32(bytes, kNodeNamesLength, static_cast<std::uint32_t>(bytes.size() - at));
  }
  PutU32(bytes, kNodeTotalSize, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

Bytes RealtimeReply(std::uint32_t kind, std::uint32_t zone, std::uint32_t rows) {
  Bytes bytes(56 + 152 * std::size_t{rows}, 0);
  PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
  PutU32(bytes, 4, 1);
  PutU32(bytes, 8, kind);
  PutU32(bytes, 12, zone);
  PutU32(bytes, 16, rows);
  PutU32(bytes, 20, 152);
  PutU64(bytes, 24, 132000000000000000);  // driverStartTime
  PutU64(bytes, 48, 132000000100000000);  // snapshotTime
  return bytes;
}

Bytes NodeChartReply(std::uint32_t seconds, std::uint32_t head) {
  Bytes bytes(48 + 32 * std::size_t{seconds}, 0);
  PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
  PutU32(bytes, 4, 1);
  PutU32(bytes, 16, seconds);
  PutU32(bytes, 20, head);
  PutU64(bytes, 40, 13200000000);
  return bytes;
}

Bytes ChartRangeReply(std::uint32_t count) {
  Bytes bytes(64 + 32 * std::size_t{count}, 0);
  PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
  PutU32(bytes, 4, 1);
  PutU32(bytes, 8, 1);
  PutU32(bytes, 24, count);
  PutU32(bytes, 28, 4);
  return bytes;
}

Bytes DiscardReply(const DiscardReplySpec& spec) {
  const std::size_t header = spec.version2 ? 72 : 56;
  Bytes bytes(header + 120 * std::size_t{spec.records}, 0);
  PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
  PutU32(bytes, 4, spec.records);
  PutU32(bytes, 8, 4096);
  PutU32(bytes, 12, 1);
  PutU64(bytes, 16, 77);  // receivedEventCount
  PutU64(bytes, kDiscardDropped, spec.dropped);
  PutU64(bytes, 32, 5);   // coalescedEventCount
  PutU64(bytes, 40, 12);  // queueHighWaterMark
  PutU64(bytes, 48, 3);   // eventsRemaining
  if (spec.version2) {
    PutU64(bytes, kDiscardFirstDrop, spec.firstDrop);
    PutU64(bytes, kDiscardLastDrop, spec.lastDrop);
  }
  for (std::uint32_t i = 0; i < spec.records; ++i) PutU64(bytes, header + 120 * i, 1000 + i);
  return bytes;
}

Bytes ReplyEvidenceReply(std::uint32_t records, std::uint64_t driverSession, std::uint64_t overwritten) {
  Bytes bytes(32 + 72 * std::size_t{records}, 0);
  PutU32(bytes, 0, 1);
  PutU32(bytes, 4, 72);
  PutU32(bytes, 8, records);
  PutU64(bytes, 16, driverSession);
  PutU64(bytes, 24, overwritten);
  for (std::uint32_t i = 0; i < records; ++i) PutU64(bytes, 32 + 72 * i + 8, 500 + i);
  return bytes;
}

}  // namespace quill::testing
