// Correlation of one observation: its candidate identifiers, the lookups,
// and the conservative decision between an existing device, a new one and
// hidden conflict evidence.
#include "database/local_device_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "common/service_log.h"
#include "database/app_db.h"
#include "database/db_text.h"
#include "database/device_evidence.h"
#include "database/device_identifiers.h"
#include "database/local_device_batch_sql.h"

namespace quill {

namespace {

constexpr std::int64_t kFreshSeconds = 600;

std::unique_ptr<Statement> Prepare(sqlite3* db, std::string_view sql, std::u16string_view what) {
  return std::make_unique<Statement>(db, sql, u"Failed to prepare " + std::u16string(what));
}

void AppendPart(std::string& key, std::string_view part) { key += fmt::format("|{}:{}", part.size(), part); }

// The bucket key: the observation's interface, family, address and hardware
// address, then its primary identifiers in order, each length-prefixed.
std::string ConflictSetKey(const LocalDeviceDetection& o, const std::vector<LocalDeviceIdentifier>& candidates) {
  std::string key = "v1";
  AppendPart(key, std::to_string(o.interfaceIndex));
  AppendPart(key, std::to_string(o.addressFamily));
  AppendPart(key, LowerHex(o.ipAddr.data(), AddressLength(o.addressFamily)));
  AppendPart(key, o.hasMac ? LowerHex(o.macAddr.data(), std::min<std::size_t>(o.macLength, 32)) : "");
  std::vector<const LocalDeviceIdentifier*> primary;
  for (const LocalDeviceIdentifier& c : candidates) {
    if (c.isPrimary && c.sourceProtocol != "run") primary.push_back(&c);
  }
  std::sort(primary.begin(), primary.end(), [](const auto* a, const auto* b) {
    return std::tie(a->sourceProtocol, a->identifierKey, a->identifierValue) <
           std::tie(b->sourceProtocol, b->identifierKey, b->identifierValue);
  });
  for (const LocalDeviceIdentifier* c : primary) {
    AppendPart(key, c->sourceProtocol);
    AppendPart(key, c->identifierKey);
    AppendPart(key, c->identifierValue);
  }
  return key;
}

}  // namespace

LocalDeviceBatch::LocalDeviceBatch(AppDb& db, const std::vector<LocalDeviceDetection>& detections)
    : db_(db), sql_(db.db_), addressOnly_(std::all_of(detections.begin(), detections.end(), IsAddressOnlyDetection)) {
  const auto [earliest, latest] = std::minmax_element(
      detections.begin(), detections.end(),
      [](const LocalDeviceDetection& a, const LocalDeviceDetection& b) { return a.detectionTime < b.detectionTime; });
  earliest_ = earliest->detectionTime;
  latest_ = latest->detectionTime;
  meaningful_ = Prepare(sql_, MeaningfulAddressLookupSql(), u"meaningful local-device address lookup");
  if (addressOnly_) return;
  identifier_ = Prepare(sql_, kIdentifierLookupSql, u"local-device identifier lookup");
  confirmed_ = Prepare(sql_, kConfirmedAddressLookupSql, u"confirmed local-device address lookup");
  descriptive_ = Prepare(sql_, kDescriptiveAddressLookupSql, u"descriptive local-device address lookup");
  anonymous_ = Prepare(sql_, kAnonymousAddressLookupSql, u"anonymous local-device address lookup");
  addressId_ = Prepare(sql_, kAddressIdLookupSql, u"local-device address-id lookup");
  deviceInsert_ = Prepare(sql_, kDeviceInsertSql, u"local-device insert");
  deviceTouch_ = Prepare(sql_, kDeviceTouchSql, u"local-device touch");
  detectionInsert_ = Prepare(sql_, kDetectionInsertSql, u"local-device detection insert");
  identifierUpsert_ = Prepare(sql_, kIdentifierUpsertSql, u"local-device identifier upsert");
  addressUpsert_ = Prepare(sql_, kAddressUpsertSql, u"local-device address insert");
  serviceUpsert_ = Prepare(sql_, kServiceUpsertSql, u"local-device service insert");
  metadataUpsert_ = Prepare(sql_, kMetadataUpsertSql, u"local-device metadata insert");
  hostNamePrune_ = Prepare(sql_, kRotatingHostNamePruneSql, u"rotating mDNS hostname prune");
  bindingLookup_ = Prepare(sql_, kBindingLookupSql, u"address-binding lookup");
  bindingInsert_ = Prepare(sql_, kBindingInsertSql, u"address-binding insert");
  bindingUpdate_ = Prepare(sql_, kBindingUpdateSql, u"address-binding update");
  fanOut_ = Prepare(sql_, kMacFanOutSql, u"MAC fan-out query");
  bindingClaim_ = Prepare(sql_, kBindingClaimSql, u"recent binding-claim query");
  Statement baseline(sql_, "SELECT 1 FROM schemaMeta WHERE key='localSecurityBaseline';",
                     u"Failed to prepare security baseline query");
  baselineArmed_ = baseline.Step(u"Failed to query security baseline");
}

void LocalDeviceBatch::BindAddress(Statement& query, const LocalDeviceDetection& o, std::int64_t cutoff) {
  query.Reset();
  query.BindInt64(1, o.addressFamily, u"Failed to bind local-device address family");
  query.BindBlob(2, o.ipAddr.data(), AddressLength(o.addressFamily));
  query.BindInt64(3, o.interfaceIndex, u"Failed to bind local-device interface index");
  query.BindInt64(4, cutoff, u"Failed to bind local-device freshness cutoff");
}

DeviceMatch LocalDeviceBatch::ReadAddressMatch(Statement& query, std::u16string_view firstError,
                                               std::u16string_view secondError) {
  DeviceMatch match;
  if (!query.Step(firstError)) return match;
  match.deviceId = query.ColumnInt64(0);
  match.time = query.ColumnInt64(2);
  if (query.Step(secondError)) match.ambiguous = true;
  return match;
}

bool LocalDeviceBatch::HasMeaningfulOwner(const LocalDeviceDetection& o) {
  BindAddress(*meaningful_, o, o.detectionTime - kFreshSeconds);
  const DeviceMatch match = ReadAddressMatch(*meaningful_, u"Failed to query meaningful local-device address owner",
                                             u"Failed to query meaningful address ambiguity");
  return match.deviceId != 0 && !match.ambiguous;
}

DeviceMatch LocalDeviceBatch::LookupIdentifier(const LocalDeviceIdentifier& identifier) {
  Statement& query = *identifier_;
  query.Reset();
  query.BindUtf8Text(1, identifier.sourceProtocol);
  query.BindUtf8Text(2, identifier.identifierKey);
  query.BindUtf8Text(3, identifier.identifierValue);
  DeviceMatch match;
  if (!query.Step(u"Failed to query local-device identifier")) return match;
  match.deviceId = query.ColumnInt64(0);
  match.hasMac = query.ColumnInt64(1) != 0;
  match.time = query.ColumnInt64(2);
  if (query.Step(u"Failed to query local-device identifier ambiguity")) match.ambiguous = true;
  return match;
}

DeviceMatch LocalDeviceBatch::LookupConfirmedOwner(const LocalDeviceDetection& o) {
  BindAddress(*confirmed_, o, o.detectionTime - kFreshSeconds);
  return ReadAddressMatch(*confirmed_, u"Failed to query confirmed local-device address owner",
                          u"Failed to query confirmed address ambiguity");
}

DeviceMatch LocalDeviceBatch::LookupDescriptiveOwner(const LocalDeviceDetection& o) {
  DeviceMatch found;
  bool sawAmbiguity = false;
  for (const LocalDeviceMetadataFact& fact : o.metadata) {
    if (!IsDescriptiveAliasFact(fact)) continue;
    BindAddress(*descriptive_, o, o.detectionTime - kFreshSeconds);
    descriptive_->BindUtf8Text(5, fact.source);
    descriptive_->BindUtf8Text(6, fact.key);
    descriptive_->BindUtf8Text(7, fact.value);
    const DeviceMatch match = ReadAddressMatch(*descriptive_, u"Failed to query descriptive local-device address owner",
                                               u"Failed to query descriptive address ambiguity");
    if (match.ambiguous) {
      sawAmbiguity = true;
    } else if (match.deviceId != 0) {
      if (found.deviceId != 0 && found.deviceId != match.deviceId) return DeviceMatch{0, true};
      if (found.deviceId == 0) found = match;
    }
  }
  if (found.deviceId == 0 && sawAmbiguity) found.ambiguous = true;
  return found;
}

DeviceMatch LocalDeviceBatch::LookupAnonymousOwner(const LocalDeviceDetection& o) {
  BindAddress(*anonymous_, o, o.detectionTime - kFreshSeconds);
  return ReadAddressMatch(*anonymous_, u"Failed to query anonymous local-device address owner",
                          u"Failed to query anonymous address ambiguity");
}

std::vector<LocalDeviceIdentifier> LocalDeviceBatch::CandidateIdentifiers(const LocalDeviceDetection& o) const {
  std::vector<LocalDeviceIdentifier> candidates;
  for (const LocalDeviceIdentifier& identifier : o.identifiers) {
    if (std::optional<LocalDeviceIdentifier> normalized = NormalizeDeviceIdentifier(identifier)) {
      candidates.push_back(std::move(*normalized));
    }
  }
  const std::size_t macLength = std::min<std::size_t>(o.macLength, 32);
  if (o.hasMac && o.interfaceIndex != 0) {
    candidates.push_back(
        {"mac", "macInterface", AddressKeyHex(o.interfaceIndex, o.macAddr.data(), macLength), o.evidenceLevel, true});
  }
  if (o.runId > 0) {
    candidates.push_back({"run", "address",
                          fmt::format("{}:{}:{}:{}", o.runId, o.interfaceIndex, o.addressFamily,
                                      LowerHex(o.ipAddr.data(), AddressLength(o.addressFamily))),
                          std::max(25, o.evidenceLevel), false});
  }
  for (const LocalDeviceMetadataFact& fact : o.metadata) {
    if (std::optional<LocalDeviceIdentifier> identifier = IdentifierFromMetadata(fact)) {
      candidates.push_back(std::move(*identifier));
    }
  }
  return candidates;
}

LocalDeviceBatch::Decision LocalDeviceBatch::Decide(const LocalDeviceDetection& o,
                                                    const std::vector<LocalDeviceIdentifier>& candidates) {
  const Decision conflict{Outcome::Conflict, 0};
  bool identifierEvidence = false;
  std::vector<DeviceMatch> found;  // once per device, with its earliest identifier firstSeen
  for (const LocalDeviceIdentifier& c : candidates) {
    if (!c.isPrimary || c.sourceProtocol.empty() || c.identifierKey.empty() || c.identifierValue.empty() ||
        c.sourceProtocol == "run") {
      continue;
    }
    identifierEvidence = true;
    const DeviceMatch match = LookupIdentifier(c);
    if (match.ambiguous) return conflict;
    if (match.deviceId == 0) continue;
    auto known =
        std::find_if(found.begin(), found.end(), [&](const DeviceMatch& f) { return f.deviceId == match.deviceId; });
    if (known == found.end()) {
      found.push_back(match);
    } else {
      known->time = std::min(known->time, match.time);
    }
  }
  const DeviceMatch owner = o.hasMac ? DeviceMatch{} : LookupConfirmedOwner(o);
  if (found.size() == 1) {
    const DeviceMatch& x = found.front();
    if (owner.ambiguous || owner.deviceId == 0 || owner.deviceId == x.deviceId) return {Outcome::Matched, x.deviceId};
    if (x.hasMac || owner.time < x.time) return conflict;
    if (db_.TryMergeProtocolAlias(x.deviceId, owner.deviceId)) return {Outcome::Matched, owner.deviceId};
    return conflict;
  }
  if (found.size() > 1) {
    if (owner.ambiguous || owner.deviceId == 0) return conflict;
    std::vector<std::int64_t> aliases;
    for (const DeviceMatch& f : found) {
      if (f.deviceId == owner.deviceId) continue;
      if (f.hasMac || f.time > owner.time) return conflict;
      aliases.push_back(f.deviceId);
    }
    std::sort(aliases.begin(), aliases.end());
    for (std::int64_t alias : aliases) {
      if (!db_.TryMergeProtocolAlias(alias, owner.deviceId)) return conflict;
    }
    return {Outcome::Matched, owner.deviceId};
  }
  // No identifier names a device: a run address of this discovery run may.
  std::int64_t runDevice = 0;
  for (const LocalDeviceIdentifier& c : candidates) {
    if (c.sourceProtocol != "run" || c.identifierKey != "address") continue;
    const DeviceMatch match = LookupIdentifier(c);
    if (match.ambiguous || (match.deviceId != 0 && runDevice != 0 && match.deviceId != runDevice)) return conflict;
    if (match.deviceId != 0) runDevice = match.deviceId;
  }
  if (runDevice != 0) return {Outcome::Matched, runDevice};
  if (o.hasMac || identifierEvidence) return {Outcome::NewDevice, 0};
  if (owner.ambiguous) return conflict;
  if (owner.deviceId != 0) return {Outcome::Matched, owner.deviceId};
  for (const DeviceMatch& match : {LookupDescriptiveOwner(o), LookupAnonymousOwner(o)}) {
    if (match.ambiguous) return conflict;
    if (match.deviceId != 0) return {Outcome::Matched, match.deviceId};
  }
  return {Outcome::NewDevice, 0};
}

void LocalDeviceBatch::Store(const LocalDeviceDetection& o) {
  if (o.hasMac && o.confirmsAddressBinding) reconcile_ = true;
  for (const LocalDeviceMetadataFact& fact : o.metadata) reconcile_ = reconcile_ || IsDescriptiveAliasFact(fact);

  const std::vector<LocalDeviceIdentifier> candidates = CandidateIdentifiers(o);
  const Decision decision = Decide(o, candidates);
  const bool conflict = decision.outcome == Outcome::Conflict;
  std::int64_t target = decision.deviceId;
  LocalDeviceIdentifier conflictSet;
  if (conflict) {
    ++conflicts_;
    conflictSet = {"correlation", "conflictSet", ConflictSetKey(o, candidates), o.evidenceLevel, false};
    target = LookupIdentifier(conflictSet).deviceId;
  }
  target = WriteDeviceRow(o, target);
  if (conflict) {
    ExecSql(sql_,
            fmt::format("UPDATE localDevices SET status='correlationConflict', lastOnlineTime=0 WHERE id={};", target)
                .c_str(),
            u"Failed to hide local-device correlation-conflict evidence");
  }
  const std::int64_t detectionId = InsertDetection(o, target);
  const std::int64_t addressId = UpsertAddress(o, target, detectionId);
  if (!conflict && o.confirmsAddressBinding && o.hasMac && o.macLength >= 6 && (o.macAddr[0] & 0x01) == 0) {
    ApplyBinding(o, target, decision.outcome == Outcome::NewDevice);
  }
  if (conflict) {
    for (const LocalDeviceIdentifier& c : candidates) UpsertIdentifier(c, o, target, detectionId);
    UpsertIdentifier(conflictSet, o, target, detectionId);
  } else {
    for (const LocalDeviceIdentifier& c : candidates) {
      const DeviceMatch owner = LookupIdentifier(c);
      if (owner.ambiguous || (owner.deviceId != 0 && owner.deviceId != target)) {
        ServiceLog::Debug("Skipped conflicting local-device identifier; source={} key={} deviceId={}", c.sourceProtocol,
                          c.identifierKey, target);
        continue;
      }
      UpsertIdentifier(c, o, target, detectionId);
    }
  }
  UpsertServices(o, target, detectionId);
  if (UpsertMetadata(o, target, detectionId, addressId)) PruneRotatingHostNames(target);
}

void LocalDeviceBatch::Finish() {
  if (addressOnly_) return;
  if (reconcile_) {
    const LocalDevicePruneStats provisional = db_.ReconcileExactProvisionalAliases(earliest_, latest_);
    const LocalDevicePruneStats descriptive =
        db_.ReconcileExactDescriptiveAliases(latest_ - kFreshSeconds, earliest_, latest_);
    if (provisional.merged + descriptive.merged > 0) {
      ServiceLog::Info("Reconciled {} exact local-device alias(es)", provisional.merged + descriptive.merged);
    }
  }
  if (conflicts_ > 0) {
    ServiceLog::Warn(
        "Preserved {} ambiguous local-device correlation observation(s) as hidden conflict evidence in one batch",
        conflicts_);
    BoundConflictEvidence();
  }
  CheckNetwork();
  db_.PruneSecurityEvents(UnixTimeNow());
}

}  // namespace quill
