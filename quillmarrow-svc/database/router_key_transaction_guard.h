// The transaction of one recorded router observation. Left before its
// commit, it rolls back and cuts the list of security-event notices back to
// the length it had at the start, so that no notice of a rolled-back event
// is announced.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <vector>

#include "database/security_event_records.h"

namespace quill {

class RouterKeyTransactionGuard {
 public:
  // "BEGIN IMMEDIATE;"; a failure raises the router storage's error and
  // leaves nothing to undo.
  RouterKeyTransactionGuard(sqlite3* db, std::vector<SecurityEventNotice>& notices);
  ~RouterKeyTransactionGuard();
  RouterKeyTransactionGuard(const RouterKeyTransactionGuard&) = delete;
  RouterKeyTransactionGuard& operator=(const RouterKeyTransactionGuard&) = delete;

  // "COMMIT;"; a failure leaves the guard to roll back.
  void Commit();

 private:
  bool committed_ = false;
  sqlite3* db_;
  std::vector<SecurityEventNotice>& notices_;
  std::size_t savedNoticeCount_;
  bool armed_ = false;
};

}  // namespace quill
