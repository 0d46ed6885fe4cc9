// Writes every control-interface record with the test pattern in each field
// (cpp-<name>.bin) and checks records written by the independent decoder
// (py-<name>.bin): records_decoder.py runs it both ways. Fields are set by
// name at the offsets of the layout tables; a header whose layout differs
// from the tables puts the pattern in the wrong bytes and fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quilldrv/control_interface.h"

namespace {

constexpr std::uint8_t PatternByte(std::size_t at) { return static_cast<std::uint8_t>(at * 37 + 11); }

template <typename T>
T PatternValue(std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{PatternByte(offset + i)} << (8 * i);
  return static_cast<T>(value);
}

// Sets each visited field to the pattern of its tabled offset.
struct Filler {
  template <typename T>
  void operator()(T& field, std::size_t offset) {
    field = PatternValue<T>(offset);
  }
  template <std::size_t N>
  void operator()(std::uint8_t (&bytes)[N], std::size_t offset) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = PatternByte(offset + i);
  }
};

template <typename V>
void Visit(QUILL_COUNTERS& r, V& v, std::size_t b) {
  v(r.firstSeen, b + 0);
  v(r.lastActivity, b + 8);
  for (int d = 0; d < 2; ++d) {
    v(r.totalBytes[d], b + 16 + 8 * d);
    v(r.deltaBytes[d], b + 32 + 8 * d);
    v(r.rate[d], b + 48 + 8 * d);
    v(r.rateBytes[d], b + 64 + 8 * d);
    v(r.rateTime[d], b + 80 + 8 * d);
  }
}
template <typename V>
void Visit(QUILL_EVENT_NOTIFICATION& r, V& v, std::size_t) {
  v(r.eventBits, 0);
  v(r.value, 8);
}
template <typename V>
void Visit(QUILL_ASK_BATCH& r, V& v, std::size_t) {
  v(r.totalSize, 0);
  v(r.count, 4);
}
template <typename V>
void Visit(QUILL_ASK_REQUEST& r, V& v, std::size_t) {
  v(r.size, 0);
  v(r.requestId, 8);
  v(r.direction, 16);
  v(r.protocol, 20);
  v(r.ipVersion, 24);
  v(r.localPort, 28);
  v(r.remotePort, 32);
  v(r.localAddress, 36);
  v(r.remoteAddress, 52);
  v(r.processId, 68);
  v(r.imagePathOffset, 72);
  v(r.imagePathLength, 76);
  v(r.userSidOffset, 80);
  v(r.userSidLength, 84);
  v(r.identityKind, 88);
  v(r.packageSidOffset, 92);
  v(r.packageSidLength, 96);
  v(r.serviceSidsOffset, 100);
  v(r.serviceSidCount, 104);
}
template <typename V>
void Visit(QUILL_VERDICT& r, V& v, std::size_t) {
  v(r.requestId, 0);
  v(r.verdict, 8);
}
template <typename V>
void Visit(QUILL_LOCAL_PREFIX& r, V& v, std::size_t b) {
  v(r.family, b + 0);
  v(r.prefixLength, b + 4);
  v(r.address, b + 8);
}
template <typename V>
void Visit(QUILL_DRIVER_SETTINGS& r, V& v, std::size_t) {
  v(r.mask, 0);
  v(r.keepClosedFlowsUntilRead, 4);
  v(r.discardTelemetryEnabled, 5);
  v(r.cnnRetentionDelaySeconds, 8);
  v(r.discardRingCapacity, 12);
  v(r.discardBatchLimit, 16);
  v(r.chartMask, 20);
  v(r.globalChartSeconds, 24);
  v(r.appChartSeconds, 28);
  v(r.instanceChartSeconds, 32);
  v(r.flowChartSeconds, 36);
  v(r.localPrefixCount, 40);
  for (std::size_t i = 0; i < 32; ++i) Visit(r.localPrefixes[i], v, 48 + 24 * i);
}
template <typename V>
void Visit(QUILL_POWER_STATE& r, V& v, std::size_t) {
  v(r.quiesced, 0);
}
template <typename V>
void Visit(QUILL_NODE_QUERY& r, V& v, std::size_t) {
  v(r.sinceAppId, 0);
  v(r.knownNameCount, 4);
  v(r.sections, 8);
  v(r.takeDeltas, 12);
}
template <typename V>
void Visit(QUILL_NODE_SNAPSHOT& r, V& v, std::size_t) {
  v(r.totalSize, 0);
  v(r.nameCount, 4);
  v(r.appCount, 8);
  v(r.instanceCount, 12);
  v(r.flowCount, 16);
  v(r.identityCount, 20);
  v(r.namesOffset, 24);
  v(r.namesLength, 28);
  v(r.appsOffset, 32);
  v(r.instancesOffset, 36);
  v(r.flowsOffset, 40);
  v(r.identitiesOffset, 44);
  Visit(r.localTotals, v, 48);
  Visit(r.internetTotals, v, 144);
}
template <typename V>
void Visit(QUILL_NODE_APP& r, V& v, std::size_t) {
  v(r.keyHash, 0);
  v(r.appId, 4);
  v(r.nameIndex, 8);
  v(r.identitySidLength, 12);
  v(r.identitySid, 16);
  Visit(r.local, v, 88);
  Visit(r.internet, v, 184);
}
template <typename V>
void Visit(QUILL_NODE_INSTANCE& r, V& v, std::size_t) {
  Visit(r.local, v, 0);
  Visit(r.internet, v, 96);
  v(r.processId, 192);
  v(r.appId, 196);
  v(r.appKeyHash, 200);
}
template <typename V>
void Visit(QUILL_NODE_FLOW& r, V& v, std::size_t) {
  Visit(r.counters, v, 0);
  v(r.flowId, 96);
  v(r.flowKind, 104);
  v(r.appId, 108);
  v(r.flags, 112);
  v(r.interfaceIndex, 116);
  v(r.direction, 120);
  v(r.protocol, 124);
  v(r.ipVersion, 128);
  v(r.localPort, 132);
  v(r.remotePort, 136);
  v(r.localAddress, 140);
  v(r.remoteAddress, 156);
  v(r.userSidLength, 172);
  v(r.userSid, 180);
}
template <typename V>
void Visit(QUILL_NODE_IDENTITY& r, V& v, std::size_t) {
  v(r.appId, 0);
  v(r.nameIndex, 4);
  v(r.identitySidLength, 8);
  v(r.identitySid, 16);
}
template <typename V>
void Visit(QUILL_REALTIME_QUERY& r, V& v, std::size_t) {
  v(r.size, 0);
  v(r.version, 4);
  v(r.kind, 8);
  v(r.zone, 12);
  v(r.appId, 16);
}
template <typename V>
void Visit(QUILL_REALTIME_SNAPSHOT& r, V& v, std::size_t) {
  v(r.totalSize, 0);
  v(r.version, 4);
  v(r.kind, 8);
  v(r.zone, 12);
  v(r.rowCount, 16);
  v(r.rowSize, 20);
  v(r.driverStartTime, 24);
  v(r.resetGeneration, 32);
  v(r.lastResetTime, 40);
  v(r.snapshotTime, 48);
}
template <typename V>
void Visit(QUILL_REALTIME_ROW& r, V& v, std::size_t) {
  v(r.id, 0);
  v(r.appId, 8);
  v(r.flags, 12);
  v(r.active, 16);
  v(r.processId, 20);
  v(r.rowKind, 24);
  v(r.direction, 28);
  v(r.protocol, 32);
  v(r.ipVersion, 36);
  v(r.localPort, 40);
  v(r.remotePort, 44);
  v(r.localAddress, 48);
  v(r.remoteAddress, 64);
  for (int d = 0; d < 2; ++d) {
    v(r.totalBytes[d], 80 + 8 * d);
    v(r.rate[d], 96 + 8 * d);
    v(r.rateTime[d], 112 + 8 * d);
    v(r.lastByteTime[d], 128 + 8 * d);
  }
  v(r.firstSeen, 144);
}
template <typename V>
void Visit(QUILL_CHART_QUERY& r, V& v, std::size_t) {
  v(r.scope, 0);
  v(r.appId, 4);
  v(r.processId, 8);
  v(r.flowId, 16);
}
template <typename V>
void Visit(QUILL_CHART_SNAPSHOT& r, V& v, std::size_t) {
  v(r.totalSize, 0);
  v(r.scope, 4);
  v(r.appId, 8);
  v(r.processId, 12);
  v(r.seconds, 16);
  v(r.head, 20);
  v(r.flowId, 32);
  v(r.lastSecond, 40);
}
template <typename V>
void Visit(QUILL_CHART_RANGE_QUERY& r, V& v, std::size_t) {
  v(r.size, 0);
  v(r.version, 4);
  v(r.scope, 8);
  v(r.appId, 12);
  v(r.processId, 16);
  v(r.maxSeconds, 20);
  v(r.flowId, 24);
  v(r.afterSecond, 32);
}
template <typename V>
void Visit(QUILL_CHART_RANGE_SNAPSHOT& r, V& v, std::size_t) {
  v(r.totalSize, 0);
  v(r.version, 4);
  v(r.scope, 8);
  v(r.windowReset, 12);
  v(r.appId, 16);
  v(r.processId, 20);
  v(r.count, 24);
  v(r.seriesCount, 28);
  v(r.flowId, 32);
  v(r.firstSecond, 40);
  v(r.lastSecond, 48);
  v(r.completeSecond, 56);
}
template <typename R, typename V>
void VisitDiscardHeader(R& r, V& v) {
  v(r.totalSize, 0);
  v(r.count, 4);
  v(r.capacity, 8);
  v(r.ingestMode, 12);
  v(r.receivedEventCount, 16);
  v(r.droppedEventCount, 24);
  v(r.coalescedEventCount, 32);
  v(r.queueHighWaterMark, 40);
  v(r.eventsRemaining, 48);
}
template <typename V>
void Visit(QUILL_DISCARD_HEADER& r, V& v, std::size_t) {
  VisitDiscardHeader(r, v);
}
template <typename V>
void Visit(QUILL_DISCARD_HEADER_V2& r, V& v, std::size_t) {
  VisitDiscardHeader(r, v);
  v(r.firstDropTime, 56);
  v(r.lastDropTime, 64);
}
template <typename V>
void Visit(QUILL_DISCARD_RECORD& r, V& v, std::size_t) {
  v(r.eventTime, 0);
  v(r.filterId, 8);
  v(r.layerId, 16);
  v(r.direction, 20);
  v(r.zone, 24);
  v(r.ipVersion, 28);
  v(r.protocol, 32);
  v(r.localPort, 36);
  v(r.remotePort, 40);
  v(r.localAddress, 44);
  v(r.remoteAddress, 60);
  v(r.interfaceIndex, 76);
  v(r.subInterfaceIndex, 80);
  v(r.compartmentId, 84);
  v(r.discardModule, 88);
  v(r.discardReason, 92);
  v(r.processId, 96);
  v(r.flags, 100);
  v(r.ingestMode, 104);
  v(r.coalescedCount, 108);
  v(r.sampleWeight, 112);
}
template <typename V>
void Visit(QUILL_REPLY_EVIDENCE_HEADER& r, V& v, std::size_t) {
  v(r.version, 0);
  v(r.recordSize, 4);
  v(r.count, 8);
  v(r.driverSession, 16);
  v(r.overwrittenCount, 24);
}
template <typename V>
void Visit(QUILL_REPLY_EVIDENCE_RECORD& r, V& v, std::size_t) {
  v(r.lastSendTime, 0);
  v(r.flowId, 8);
  v(r.ipVersion, 16);
  v(r.protocol, 20);
  v(r.interfaceIndex, 24);
  v(r.compartmentId, 28);
  v(r.localPort, 32);
  v(r.remotePort, 34);
  v(r.localAddress, 36);
  v(r.remoteAddress, 52);
}

template <typename R>
std::vector<std::uint8_t> Pattern() {
  R record{};
  Filler filler;
  Visit(record, filler, 0);
  std::vector<std::uint8_t> bytes(sizeof(R));
  std::memcpy(bytes.data(), &record, sizeof(R));
  return bytes;
}

struct RecordKind {
  const char* name;
  std::vector<std::uint8_t> (*pattern)();
};

const RecordKind kRecords[] = {
    {"counters", Pattern<QUILL_COUNTERS>},
    {"event_notification", Pattern<QUILL_EVENT_NOTIFICATION>},
    {"ask_batch", Pattern<QUILL_ASK_BATCH>},
    {"ask_request", Pattern<QUILL_ASK_REQUEST>},
    {"verdict", Pattern<QUILL_VERDICT>},
    {"local_prefix", Pattern<QUILL_LOCAL_PREFIX>},
    {"driver_settings", Pattern<QUILL_DRIVER_SETTINGS>},
    {"power_state", Pattern<QUILL_POWER_STATE>},
    {"node_query", Pattern<QUILL_NODE_QUERY>},
    {"node_snapshot", Pattern<QUILL_NODE_SNAPSHOT>},
    {"node_app", Pattern<QUILL_NODE_APP>},
    {"node_instance", Pattern<QUILL_NODE_INSTANCE>},
    {"node_flow", Pattern<QUILL_NODE_FLOW>},
    {"node_identity", Pattern<QUILL_NODE_IDENTITY>},
    {"realtime_query", Pattern<QUILL_REALTIME_QUERY>},
    {"realtime_snapshot", Pattern<QUILL_REALTIME_SNAPSHOT>},
    {"realtime_row", Pattern<QUILL_REALTIME_ROW>},
    {"chart_query", Pattern<QUILL_CHART_QUERY>},
    {"chart_snapshot", Pattern<QUILL_CHART_SNAPSHOT>},
    {"chart_range_query", Pattern<QUILL_CHART_RANGE_QUERY>},
    {"chart_range_snapshot", Pattern<QUILL_CHART_RANGE_SNAPSHOT>},
    {"discard_header", Pattern<QUILL_DISCARD_HEADER>},
    {"discard_header_v2", Pattern<QUILL_DISCARD_HEADER_V2>},
    {"discard_record", Pattern<QUILL_DISCARD_RECORD>},
    {"reply_evidence_header", Pattern<QUILL_REPLY_EVIDENCE_HEADER>},
    {"reply_evidence_record", Pattern<QUILL_REPLY_EVIDENCE_RECORD>},
};

const std::pair<const char*, std::uint32_t> kCodes[] = {
    {"IOCTL_QUILL_WAIT_EVENT", IOCTL_QUILL_WAIT_EVENT},
    {"IOCTL_QUILL_GET_ASK_REQUESTS", IOCTL_QUILL_GET_ASK_REQUESTS},
    {"IOCTL_QUILL_SET_VERDICT", IOCTL_QUILL_SET_VERDICT},
    {"IOCTL_QUILL_GET_NODE_DATA", IOCTL_QUILL_GET_NODE_DATA},
    {"IOCTL_QUILL_SET_CONFIG", IOCTL_QUILL_SET_CONFIG},
    {"IOCTL_QUILL_GET_DISCARDS", IOCTL_QUILL_GET_DISCARDS},
    {"IOCTL_QUILL_GET_NODE_CHART", IOCTL_QUILL_GET_NODE_CHART},
    {"IOCTL_QUILL_GET_CHART_RANGE", IOCTL_QUILL_GET_CHART_RANGE},
    {"IOCTL_QUILL_SET_POWER_TRANSITION", IOCTL_QUILL_SET_POWER_TRANSITION},
    {"IOCTL_QUILL_GET_REALTIME_SNAPSHOT", IOCTL_QUILL_GET_REALTIME_SNAPSHOT},
    {"IOCTL_QUILL_RESET_COUNTERS", IOCTL_QUILL_RESET_COUNTERS},
    {"IOCTL_QUILL_GET_DISCARDS_V2", IOCTL_QUILL_GET_DISCARDS_V2},
    {"IOCTL_QUILL_GET_IDENTITY_CONTRACT", IOCTL_QUILL_GET_IDENTITY_CONTRACT},
    {"IOCTL_QUILL_GET_REPLY_EVIDENCE", IOCTL_QUILL_GET_REPLY_EVIDENCE},
};

int Write(const std::string& folder) {
  for (const auto& kind : kRecords) {
    auto bytes = kind.pattern();
    std::ofstream out(folder + "/cpp-" + kind.name + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 2;
  }
  std::ofstream codes(folder + "/cpp-ioctl-codes.txt");
  for (const auto& [name, code] : kCodes) {
    char line[80];
    std::snprintf(line, sizeof(line), "%s 0x%08X\n", name, code);
    codes << line;
  }
  return codes ? 0 : 2;
}

int Check(const std::string& folder) {
  int failures = 0;
  for (const auto& kind : kRecords) {
    std::ifstream in(folder + "/py-" + kind.name + ".bin", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto expected = kind.pattern();
    if (bytes != expected) {
      std::fprintf(stderr, "%s: the decoder's record differs from the header's layout\n", kind.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|check FOLDER\n", argv[0]);
    return 2;
  }
  std::string command = argv[1];
  if (command == "write") return Write(argv[2]);
  if (command == "check") return Check(argv[2]);
  return 2;
}
