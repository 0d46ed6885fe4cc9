#include "database/sqlite_access.h"

#include <algorithm>
#include <cstring>

#include "database/app_db.h"

namespace quill {

Statement::Statement(sqlite3* db, std::string_view sql, std::u16string_view prepareError) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    AppDb::ThrowIfSqliteError(rc, db, prepareError, {});
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::Step(std::u16string_view error) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppDb::ThrowIfSqliteError(rc, db_, error, {});
  return false;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::BindInt64(int index, std::int64_t value, std::u16string_view error) {
  AppDb::ThrowIfSqliteError(sqlite3_bind_int64(stmt_, index, value), db_, error, {});
}

void Statement::BindNull(int index, std::u16string_view error) {
  AppDb::ThrowIfSqliteError(sqlite3_bind_null(stmt_, index), db_, error, {});
}

void Statement::BindUtf8Text(int index, std::string_view value) {
  AppDb::ThrowIfSqliteError(
      sqlite3_bind_text64(stmt_, index, value.data() == nullptr ? "" : value.data(), value.size(),
                          SQLITE_TRANSIENT, SQLITE_UTF8),
      db_, u"Failed to bind SQLite UTF-8 text value", {});
}

void Statement::BindUtf8TextView(int index, std::string_view value) {
  AppDb::ThrowIfSqliteError(sqlite3_bind_text64(stmt_, index, value.data() == nullptr ? "" : value.data(),
                                                value.size(), SQLITE_STATIC, SQLITE_UTF8),
                            db_, u"Failed to bind SQLite UTF-8 text value", {});
}

void Statement::BindUtf16Text(int index, std::u16string_view value) {
  static const char16_t kEmpty[] = u"";
  AppDb::ThrowIfSqliteError(sqlite3_bind_text16(stmt_, index, value.data() == nullptr ? kEmpty : value.data(),
                                                static_cast<int>(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT),
                            db_, u"Failed to bind SQLite UTF-16 text value", {});
}

void Statement::BindBlob(int index, const std::uint8_t* bytes, std::size_t count) {
  static const std::uint8_t kEmpty = 0;
  AppDb::ThrowIfSqliteError(
      sqlite3_bind_blob64(stmt_, index, bytes == nullptr ? &kEmpty : bytes, count, SQLITE_TRANSIENT), db_,
      u"Failed to bind SQLite blob value", {});
}

std::int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::ColumnUtf8(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::ColumnUtf8View(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::u16string Statement::ColumnUtf16(int column) const {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
  if (text == nullptr) return {};
  return std::u16string(text, static_cast<std::size_t>(sqlite3_column_bytes16(stmt_, column)) / sizeof(char16_t));
}

bool Statement::ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Statement& StatementCache::Get(sqlite3* db, const char* sql, std::u16string_view prepareError) {
  std::unique_ptr<Statement>& slot = statements_[sql];
  if (slot == nullptr || slot->db() != db) {
    slot.reset();
    slot = std::make_unique<Statement>(db, sql, prepareError);
  } else {
    slot->Reset();
  }
  return *slot;
}

namespace {

template <std::size_t N>
std::size_t ReadBlobColumn(const Statement& statement, int column, std::array<std::uint8_t, N>& out) {
  out.fill(0);
  const void* blob = sqlite3_column_blob(statement.get(), column);
  const int size = sqlite3_column_bytes(statement.get(), column);
  if (blob == nullptr || size <= 0) return 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), N);
  std::memcpy(out.data(), blob, count);
  return count;
}

}  // namespace

std::size_t ReadBlobColumn16(const Statement& statement, int column, std::array<std::uint8_t, 16>& out) {
  return ReadBlobColumn(statement, column, out);
}

std::size_t ReadBlobColumn32(const Statement& statement, int column, std::array<std::uint8_t, 32>& out) {
  return ReadBlobColumn(statement, column, out);
}

void ExecSql(sqlite3* db, const char* sql, std::u16string_view error, std::u16string_view path) {
  AppDb::ThrowIfSqliteError(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, error, path);
}

TransactionGuard::TransactionGuard(sqlite3* db, TransactionForm form, std::u16string_view beginError)
    : db_(db), form_(form) {
  ExecSql(db, form == TransactionForm::Long ? "BEGIN IMMEDIATE TRANSACTION;" : "BEGIN IMMEDIATE;", beginError);
}

TransactionGuard::~TransactionGuard() {
  if (armed_) {
    sqlite3_exec(db_, form_ == TransactionForm::Long ? "ROLLBACK TRANSACTION;" : "ROLLBACK;", nullptr, nullptr,
                 nullptr);
  }
}

void TransactionGuard::Commit(std::u16string_view commitError) {
  ExecSql(db_, form_ == TransactionForm::Long ? "COMMIT TRANSACTION;" : "COMMIT;", commitError);
  armed_ = false;
}

}  // namespace quill
