// The one write path of new device observations: a batch is correlated and
// stored in one deferred transaction, so other connections see it whole or
// not at all.
#include <sqlite3.h>

#include "database/app_db.h"
#include "database/device_evidence.h"
#include "database/local_device_batch.h"
#include "database/sqlite_access.h"

namespace quill {

std::vector<LocalDeviceDetection> AppDb::UpsertLocalDeviceDetections(
    const std::vector<LocalDeviceDetection>& detections) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || detections.empty()) return {};
  ExecSql(db_, "BEGIN DEFERRED TRANSACTION;", u"Failed to begin SQLite local-device transaction");
  std::vector<LocalDeviceDetection> unanswered;
  const std::size_t noticesBefore = securityEventNotices_.size();
  try {
    LocalDeviceBatch batch(*this, detections);
    for (const LocalDeviceDetection& detection : detections) {
      if (!IsAddressOnlyDetection(detection)) {
        batch.Store(detection);
      } else if (!batch.HasMeaningfulOwner(detection)) {
        unanswered.push_back(detection);
      }
    }
    batch.Finish();
    ExecSql(db_, "COMMIT TRANSACTION;", u"Failed to commit SQLite local-device transaction");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
    // The events of a rolled-back batch were never stored: no notice of them.
    securityEventNotices_.resize(noticesBefore);
    throw;
  }
  return unanswered;
}

}  // namespace quill
