// The writes of a correlation batch: the device row, the observation log,
// and the current-state rows of addresses, identifiers, services and facts.
#include <fmt/format.h>

#include <algorithm>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/local_device_batch.h"
#include "database/local_device_batch_sql.h"

namespace quill {

namespace {

constexpr int kRotatingHostNamesKept = 2;

void BindRunId(Statement& statement, int index, std::int64_t runId) {
  if (runId > 0) {
    statement.BindInt64(index, runId, u"Failed to bind local-device run id");
  } else {
    statement.BindNull(index, u"Failed to bind local-device null run id");
  }
}

void BindMacOrNull(Statement& statement, int index, const LocalDeviceDetection& o) {
  if (o.hasMac) {
    statement.BindBlob(index, o.macAddr.data(), std::min<std::size_t>(o.macLength, 32));
  } else {
    statement.BindNull(index, u"Failed to bind local-device null MAC");
  }
}

void BindTextOrNull(Statement& statement, int index, const std::string& text) {
  if (text.empty()) {
    statement.BindNull(index, u"Failed to bind local-device null text");
  } else {
    statement.BindUtf8Text(index, text);
  }
}

void BindIp(Statement& statement, int index, const LocalDeviceDetection& o) {
  statement.BindBlob(index, o.ipAddr.data(), AddressLength(o.addressFamily));
}

// Where the observation was made: interface LUID and index, family, address
// and hardware address, from `first` on.
void BindPlace(Statement& statement, int first, const LocalDeviceDetection& o) {
  statement.BindInt64(first, static_cast<std::int64_t>(o.interfaceLuid), u"Failed to bind local-device interface LUID");
  statement.BindInt64(first + 1, o.interfaceIndex, u"Failed to bind local-device interface index");
  statement.BindInt64(first + 2, o.addressFamily, u"Failed to bind local-device address family");
  BindIp(statement, first + 3, o);
  BindMacOrNull(statement, first + 4, o);
}

}  // namespace

std::int64_t LocalDeviceBatch::WriteDeviceRow(const LocalDeviceDetection& o, std::int64_t existingId) {
  // The best address, hardware address, interface and vendor, from `first` on.
  const auto bindBest = [&o](Statement& statement, int first) {
    BindIp(statement, first, o);
    if (o.hasMac) {
      statement.BindBlob(first + 1, o.macAddr.data(), std::min<std::size_t>(o.macLength, 32));
    } else {
      statement.BindNull(first + 1, u"Failed to bind local-device null best MAC");
    }
    statement.BindInt64(first + 2, static_cast<std::int64_t>(o.interfaceLuid),
                        u"Failed to bind local-device interface LUID");
    statement.BindInt64(first + 3, o.interfaceIndex, u"Failed to bind local-device interface index");
    BindTextOrNull(statement, first + 4, o.vendor);
  };
  if (existingId != 0) {
    Statement& touch = *deviceTouch_;
    touch.Reset();
    touch.BindInt64(1, existingId, u"Failed to bind local-device id");
    touch.BindInt64(2, o.detectionTime, u"Failed to bind local-device last seen");
    touch.BindInt64(3, o.evidenceLevel, u"Failed to bind local-device confidence");
    touch.BindInt64(4, o.online ? 1 : 0, u"Failed to bind local-device online flag");
    bindBest(touch, 5);
    touch.Step(u"Failed to update local-device row");
    return existingId;
  }
  Statement& insert = *deviceInsert_;
  insert.Reset();
  insert.BindInt64(1, o.detectionTime, u"Failed to bind local-device first seen");
  insert.BindInt64(2, o.evidenceLevel, u"Failed to bind local-device confidence");
  insert.BindInt64(3, o.online ? o.detectionTime : 0, u"Failed to bind local-device online time");
  bindBest(insert, 4);
  insert.Step(u"Failed to insert local-device row");
  return sqlite3_last_insert_rowid(sql_);
}

std::int64_t LocalDeviceBatch::InsertDetection(const LocalDeviceDetection& o, std::int64_t deviceId) {
  Statement& insert = *detectionInsert_;
  insert.Reset();
  insert.BindInt64(1, deviceId, u"Failed to bind local-device detection device");
  BindRunId(insert, 2, o.runId);
  insert.BindInt64(3, o.detectionTime, u"Failed to bind local-device detection time");
  insert.BindUtf8Text(4, o.source);
  insert.BindUtf8Text(5, o.reason);
  insert.BindInt64(6, o.evidenceLevel, u"Failed to bind local-device evidence level");
  BindPlace(insert, 7, o);
  insert.BindInt64(12, o.protocol, u"Failed to bind local-device protocol");
  insert.BindInt64(13, o.direction, u"Failed to bind local-device direction");
  insert.BindInt64(14, o.localPort, u"Failed to bind local-device local port");
  insert.BindInt64(15, o.remotePort, u"Failed to bind local-device remote port");
  insert.BindInt64(16, static_cast<std::int64_t>(o.drvFlowId), u"Failed to bind local-device flow id");
  insert.BindInt64(17, o.drvAppIndex, u"Failed to bind local-device app index");
  insert.BindInt64(18, o.observedFromTraffic ? 1 : 0, u"Failed to bind local-device traffic flag");
  insert.BindInt64(19, o.discoveredByProbe ? 1 : 0, u"Failed to bind local-device probe flag");
  insert.BindInt64(20, o.confirmsAddressBinding ? 1 : 0, u"Failed to bind address-confirmation flag");
  insert.BindInt64(21, o.isRouter ? 1 : 0, u"Failed to bind local-device router flag");
  insert.Step(u"Failed to insert local-device detection");
  return sqlite3_last_insert_rowid(sql_);
}

std::int64_t LocalDeviceBatch::UpsertAddress(const LocalDeviceDetection& o, std::int64_t deviceId,
                                             std::int64_t detectionId) {
  Statement& upsert = *addressUpsert_;
  upsert.Reset();
  upsert.BindInt64(1, deviceId, u"Failed to bind local-device address device");
  upsert.BindInt64(2, detectionId, u"Failed to bind local-device address detection");
  BindRunId(upsert, 3, o.runId);
  upsert.BindInt64(4, o.detectionTime, u"Failed to bind local-device address time");
  upsert.BindUtf8Text(5, o.source);
  upsert.BindUtf8Text(6, o.reason);
  upsert.BindInt64(7, o.evidenceLevel, u"Failed to bind local-device address evidence");
  BindPlace(upsert, 8, o);
  upsert.BindInt64(13, o.observedFromTraffic ? 1 : 0, u"Failed to bind local-device traffic flag");
  upsert.BindInt64(14, o.discoveredByProbe ? 1 : 0, u"Failed to bind local-device probe flag");
  upsert.Step(u"Failed to insert local-device address");

  Statement& lookup = *addressId_;
  lookup.Reset();
  lookup.BindInt64(1, deviceId, u"Failed to bind local-device address device");
  lookup.BindInt64(2, o.addressFamily, u"Failed to bind local-device address family");
  BindIp(lookup, 3, o);
  lookup.BindInt64(4, o.interfaceIndex, u"Failed to bind local-device interface index");
  if (!lookup.Step(u"Failed to query local-device address id")) {
    AppDb::ThrowIfSqliteError(SQLITE_NOTFOUND, nullptr, u"Local-device address row was not found after upsert", {});
  }
  return lookup.ColumnInt64(0);
}

void LocalDeviceBatch::UpsertIdentifier(const LocalDeviceIdentifier& identifier, const LocalDeviceDetection& o,
                                        std::int64_t deviceId, std::int64_t detectionId) {
  if (identifier.sourceProtocol.empty() || identifier.identifierKey.empty() || identifier.identifierValue.empty()) {
    return;
  }
  Statement& upsert = *identifierUpsert_;
  upsert.Reset();
  upsert.BindInt64(1, deviceId, u"Failed to bind local-device identifier device");
  upsert.BindInt64(2, detectionId, u"Failed to bind local-device identifier detection");
  BindRunId(upsert, 3, o.runId);
  upsert.BindUtf8Text(4, identifier.sourceProtocol);
  upsert.BindUtf8Text(5, identifier.identifierKey);
  upsert.BindUtf8Text(6, identifier.identifierValue);
  upsert.BindInt64(7, o.detectionTime, u"Failed to bind local-device identifier time");
  upsert.BindInt64(8, identifier.confidence, u"Failed to bind local-device identifier confidence");
  upsert.BindInt64(9, identifier.isPrimary ? 1 : 0, u"Failed to bind local-device identifier primary flag");
  upsert.Step(u"Failed to upsert local-device identifier");
}

void LocalDeviceBatch::UpsertServices(const LocalDeviceDetection& o, std::int64_t deviceId, std::int64_t detectionId) {
  Statement& upsert = *serviceUpsert_;
  for (const LocalDeviceService& service : o.services) {
    if (service.transport.empty() || service.state.empty()) continue;
    upsert.Reset();
    upsert.BindInt64(1, deviceId, u"Failed to bind local-device service device");
    upsert.BindInt64(2, detectionId, u"Failed to bind local-device service detection");
    BindRunId(upsert, 3, o.runId);
    upsert.BindInt64(4, o.detectionTime, u"Failed to bind local-device service time");
    upsert.BindUtf8Text(5, service.source.empty() ? o.source : service.source);
    upsert.BindUtf8Text(6, service.transport);
    upsert.BindInt64(7, service.port, u"Failed to bind local-device service port");
    BindTextOrNull(upsert, 8, service.serviceName);
    upsert.BindUtf8Text(9, service.state);
    BindTextOrNull(upsert, 10, service.banner);
    upsert.BindInt64(11, service.evidenceLevel, u"Failed to bind local-device service evidence");
    upsert.BindInt64(12, o.addressFamily, u"Failed to bind local-device service family");
    BindIp(upsert, 13, o);
    upsert.BindInt64(14, o.interfaceIndex, u"Failed to bind local-device service interface");
    upsert.Step(u"Failed to insert local-device service");
  }
}

bool LocalDeviceBatch::UpsertMetadata(const LocalDeviceDetection& o, std::int64_t deviceId, std::int64_t detectionId,
                                      std::int64_t addressId) {
  Statement& upsert = *metadataUpsert_;
  bool hostName = false;
  for (const LocalDeviceMetadataFact& fact : o.metadata) {
    if (fact.key.empty() || fact.value.empty()) continue;
    const std::string& source = fact.source.empty() ? o.source : fact.source;
    upsert.Reset();
    upsert.BindInt64(1, deviceId, u"Failed to bind local-device metadata device");
    upsert.BindInt64(2, detectionId, u"Failed to bind local-device metadata detection");
    upsert.BindInt64(3, addressId, u"Failed to bind local-device metadata address");
    BindRunId(upsert, 4, o.runId);
    upsert.BindUtf8Text(5, source);
    upsert.BindUtf8Text(6, fact.key);
    upsert.BindUtf8Text(7, fact.value);
    upsert.BindInt64(8, fact.evidenceLevel, u"Failed to bind local-device metadata evidence");
    upsert.BindInt64(9, o.detectionTime, u"Failed to bind local-device metadata time");
    upsert.Step(u"Failed to insert local-device metadata");
    hostName = hostName || (source == "mdns" && fact.key == "hostname");
  }
  return hostName;
}

void LocalDeviceBatch::PruneRotatingHostNames(std::int64_t deviceId) {
  Statement& prune = *hostNamePrune_;
  prune.Reset();
  prune.BindInt64(1, deviceId, u"Failed to bind rotating hostname prune device");
  prune.BindInt64(2, kRotatingHostNamesKept, u"Failed to bind rotating hostname prune limit");
  prune.Step(u"Failed to prune rotating mDNS hostnames");
}

void LocalDeviceBatch::BoundConflictEvidence() {
  constexpr std::int64_t kBucketMaxAgeSeconds = 2592000;
  ExecSql(sql_, fmt::format(fmt::runtime(kConflictBoundsScript), latest_ - kBucketMaxAgeSeconds).c_str(),
          u"Failed to bound local-device correlation-conflict evidence");
}

}  // namespace quill
