// Shared vocabulary of the discard tests: stored discard rows written by the
// sqlite3 CLI (an independent writer), in the driver's 100-ns times.
#pragma once

#include <string>
#include <vector>

#include "database/tests/store_test_support.h"
#include "platform/clock.h"

namespace quill::testing {

// One discardEvents row; addresses as hex, times as seconds before the
// manual clock's start.
struct StoredDiscard {
  std::int64_t secondsAgo = 10;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t family = 4;
  std::int32_t protocol = 17;
  std::string localAddr = "c0a80105";   // 192.168.1.5
  std::string remoteAddr = "c0a80114";  // 192.168.1.20
  std::int32_t localPort = 5353;
  std::int32_t remotePort = 5353;
  std::int32_t interfaceIndex = 7;
  std::int64_t filterId = 0;
  std::int32_t flags = 0;
  std::int32_t coalescedCount = 1;
  std::int32_t status = 0;
  std::int64_t patternId = 0;  // 0: NULL
  std::string processPath;     // empty: NULL

  StoredDiscard& Ago(std::int64_t seconds) { return secondsAgo = seconds, *this; }
  StoredDiscard& Status(std::int32_t value, std::int64_t pattern = 0) {
    return status = value, patternId = pattern, *this;
  }
  StoredDiscard& Ports(std::int32_t ipProtocol, std::int32_t local, std::int32_t remote) {
    return protocol = ipProtocol, localPort = local, remotePort = remote, *this;
  }
  StoredDiscard& From(std::string address, std::int32_t interface = 7) {
    return remoteAddr = std::move(address), interfaceIndex = interface, *this;
  }
  StoredDiscard& Packets(std::int32_t count) { return coalescedCount = count, *this; }
  StoredDiscard& Outbound() { return direction = 1, *this; }
  StoredDiscard& InZone(std::int32_t value) { return zone = value, *this; }
  StoredDiscard& Flags(std::int32_t value) { return flags = value, *this; }
  StoredDiscard& Filter(std::int64_t id) { return filterId = id, *this; }
  StoredDiscard& Process(std::string path) { return processPath = std::move(path), *this; }
};

inline StoredDiscard Discard() { return {}; }

class DiscardStoreTest : public StoreTest {
 protected:
  static std::int64_t FileTimeAgo(std::int64_t seconds) { return platform::UnixSecondsToFileTime(kNow - seconds); }

  void InsertDiscards(const std::vector<StoredDiscard>& rows) {
    std::string sql;
    for (const StoredDiscard& r : rows) {
      sql += "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, "
             "localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
             "discardModule, discardReason, processId, processPath, flags, ingestMode, sampleWeight, coalescedCount, "
             "resolutionStatus, resolutionPatternId) VALUES(" +
             std::to_string(FileTimeAgo(r.secondsAgo)) + ", " + std::to_string(r.filterId) + ", 44, " +
             std::to_string(r.direction) + ", " + std::to_string(r.zone) + ", " + std::to_string(r.family) + ", " +
             std::to_string(r.protocol) + ", x'" + r.localAddr + "', x'" + r.remoteAddr + "', " +
             std::to_string(r.localPort) + ", " + std::to_string(r.remotePort) + ", " +
             std::to_string(r.interfaceIndex) + ", 0, 1, 1, 4, 0, " +
             (r.processPath.empty() ? std::string("NULL") : "'" + r.processPath + "'") + ", " +
             std::to_string(r.flags) + ", 0, 1, " + std::to_string(r.coalescedCount) + ", " +
             std::to_string(r.status) + ", " + (r.patternId == 0 ? std::string("NULL") : std::to_string(r.patternId)) +
             ");";
    }
    Sql(sql);
  }
  // "id|status|patternId" of every event, by id.
  std::string Resolutions() {
    return Sql("SELECT id, resolutionStatus, COALESCE(resolutionPatternId, '') FROM discardEvents ORDER BY id;");
  }
  std::int64_t BuiltinId(const std::string& key) {
    return std::stoll(Sql("SELECT id FROM noisePatterns WHERE builtinKey = '" + key + "';"));
  }
};

}  // namespace quill::testing
