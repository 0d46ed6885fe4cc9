#include "database/router_key_transaction_guard.h"

#include "database/router_sql.h"

namespace quill {

RouterKeyTransactionGuard::RouterKeyTransactionGuard(sqlite3* db, std::vector<SecurityEventNotice>& notices)
    : db_(db), notices_(notices), savedNoticeCount_(notices.size()) {
  CheckRouter(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
  armed_ = true;
}

RouterKeyTransactionGuard::~RouterKeyTransactionGuard() {
  if (!armed_ || committed_) return;
  sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (notices_.size() > savedNoticeCount_) {
    notices_.erase(notices_.begin() + static_cast<std::ptrdiff_t>(savedNoticeCount_), notices_.end());
  }
}

void RouterKeyTransactionGuard::Commit() {
  CheckRouter(db_, sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr));
  committed_ = true;
}

}  // namespace quill
