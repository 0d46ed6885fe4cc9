#include "database/router_sql.h"

#include <stdexcept>

#include "platform/clock.h"

namespace quill {

void ThrowRouterStorage(sqlite3* db) {
  throw std::runtime_error(std::string("Router storage: ") + sqlite3_errmsg(db));
}

void CheckRouter(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) ThrowRouterStorage(db);
}

void RequireRouterStorageOpen(sqlite3* db) {
  if (db == nullptr) throw std::runtime_error("Router storage is unavailable.");
}

std::int64_t RouterNowUnixSeconds() {
  return platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
}

namespace {

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    ThrowRouterStorage(db);
  }
  return raw;
}

}  // namespace

RouterStatement::RouterStatement(sqlite3* db, const char* sql) : db_(db), statement_(Prepare(db, sql), sqlite3_finalize) {}

RouterStatement& RouterStatement::Bind(int index, std::string_view text) {
  CheckRouter(db_, sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT));
  return *this;
}

RouterStatement& RouterStatement::Bind(int index, std::int64_t value) {
  CheckRouter(db_, sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

bool RouterStatement::Step() {
  const int rc = sqlite3_step(statement_.get());
  CheckRouter(db_, rc);
  return rc == SQLITE_ROW;
}

void RouterStatement::Reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::int64_t RouterStatement::Int64(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string RouterStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
  return text == nullptr ? std::string() : std::string(text, size);
}

RouterTransaction::RouterTransaction(sqlite3* db) : db_(db) {
  try {
    guard_ = std::make_unique<TransactionGuard>(db, TransactionForm::Short, u"Router storage");
  } catch (const std::exception&) {
    ThrowRouterStorage(db);
  }
}

void RouterTransaction::Commit() {
  try {
    guard_->Commit(u"Router storage");
  } catch (const std::exception&) {
    ThrowRouterStorage(db_);
  }
}

}  // namespace quill
