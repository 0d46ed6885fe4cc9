// One batch of device observations being correlated and stored: the
// statements prepared for it, the lookups that decide which device an
// observation belongs to, the writes, the address-binding step and the
// end-of-batch work. Lives inside AppDb::UpsertLocalDeviceDetections, under
// the AppDb lock and in its transaction; every failure raises and the
// caller rolls the batch back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/sqlite_access.h"
#include "discovery/local_device_detection.h"

namespace quill {

class AppDb;

// A device found by a lookup, or the lookup's ambiguity.
struct DeviceMatch {
  std::int64_t deviceId = 0;  // 0: none
  bool ambiguous = false;
  std::int64_t time = 0;  // the identifier's firstSeen or the confirmation time
  bool hasMac = false;
};

class LocalDeviceBatch {
 public:
  // Prepares the meaningful-address lookup, and everything else unless
  // every observation of the batch is address-only (then only that lookup
  // is used).
  LocalDeviceBatch(AppDb& db, const std::vector<LocalDeviceDetection>& detections);

  // True when exactly one live meaningful device answers for the
  // address-only observation: it is dropped untouched.
  bool HasMeaningfulOwner(const LocalDeviceDetection& detection);
  // Correlates and stores one observation that is not address-only.
  void Store(const LocalDeviceDetection& detection);
  // Alias reconciliation, conflict bounds, network checks and the
  // security-event prune; nothing for a batch of address-only observations.
  void Finish();

 private:
  enum class Outcome { Matched, NewDevice, Conflict };
  struct Decision {
    Outcome outcome = Outcome::NewDevice;
    std::int64_t deviceId = 0;
  };

  std::vector<LocalDeviceIdentifier> CandidateIdentifiers(const LocalDeviceDetection& o) const;
  Decision Decide(const LocalDeviceDetection& o, const std::vector<LocalDeviceIdentifier>& candidates);

  // Lookups; every one reads at most two devices.
  DeviceMatch LookupIdentifier(const LocalDeviceIdentifier& identifier);
  DeviceMatch LookupConfirmedOwner(const LocalDeviceDetection& o);
  DeviceMatch LookupDescriptiveOwner(const LocalDeviceDetection& o);
  DeviceMatch LookupAnonymousOwner(const LocalDeviceDetection& o);
  static DeviceMatch ReadAddressMatch(Statement& query, std::u16string_view firstError,
                                      std::u16string_view secondError);
  static void BindAddress(Statement& query, const LocalDeviceDetection& o, std::int64_t cutoff);

  // Writes (local_device_writes.cc).
  std::int64_t WriteDeviceRow(const LocalDeviceDetection& o, std::int64_t existingId);
  std::int64_t InsertDetection(const LocalDeviceDetection& o, std::int64_t deviceId);
  std::int64_t UpsertAddress(const LocalDeviceDetection& o, std::int64_t deviceId, std::int64_t detectionId);
  void UpsertIdentifier(const LocalDeviceIdentifier& identifier, const LocalDeviceDetection& o, std::int64_t deviceId,
                        std::int64_t detectionId);
  void UpsertServices(const LocalDeviceDetection& o, std::int64_t deviceId, std::int64_t detectionId);
  // True when an mDNS host name was written.
  bool UpsertMetadata(const LocalDeviceDetection& o, std::int64_t deviceId, std::int64_t detectionId,
                      std::int64_t addressId);
  void PruneRotatingHostNames(std::int64_t deviceId);
  void BoundConflictEvidence();

  // Address bindings and network checks (local_device_bindings.cc).
  void ApplyBinding(const LocalDeviceDetection& o, std::int64_t deviceId, bool newDevice);
  void ReportIpAddressConflict(const LocalDeviceDetection& o, bool rowGateway, const std::string& p,
                               const std::string& q);
  // MAX(isRouter) of the binding-confirming observations of mac at O's
  // address between from and to; no value when there are none.
  std::optional<bool> RecentBindingClaim(const LocalDeviceDetection& o, const std::string& mac, std::int64_t from,
                                         std::int64_t to);
  void CheckNetwork();

  AppDb& db_;
  sqlite3* sql_;
  bool addressOnly_;
  bool baselineArmed_ = false;
  bool bindingChanged_ = false;
  bool reconcile_ = false;
  std::int64_t conflicts_ = 0;
  std::int64_t earliest_ = 0;  // detection times of the batch
  std::int64_t latest_ = 0;

  std::unique_ptr<Statement> meaningful_;
  std::unique_ptr<Statement> identifier_;
  std::unique_ptr<Statement> confirmed_;
  std::unique_ptr<Statement> descriptive_;
  std::unique_ptr<Statement> anonymous_;
  std::unique_ptr<Statement> addressId_;
  std::unique_ptr<Statement> deviceInsert_;
  std::unique_ptr<Statement> deviceTouch_;
  std::unique_ptr<Statement> detectionInsert_;
  std::unique_ptr<Statement> identifierUpsert_;
  std::unique_ptr<Statement> addressUpsert_;
  std::unique_ptr<Statement> serviceUpsert_;
  std::unique_ptr<Statement> metadataUpsert_;
  std::unique_ptr<Statement> hostNamePrune_;
  std::unique_ptr<Statement> bindingLookup_;
  std::unique_ptr<Statement> bindingInsert_;
  std::unique_ptr<Statement> bindingUpdate_;
  std::unique_ptr<Statement> fanOut_;
  std::unique_ptr<Statement> bindingClaim_;
};

}  // namespace quill
