// The database code's thin layer over SQLite: an owning prepared statement,
// checked execution, bind and column helpers, and the transaction guard.
// Every failure is raised through AppDb::ThrowIfSqliteError with the
// caller's own text. Used only under the AppDb lock; nothing here leaves
// the database area.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quill {

// A prepared statement, finalized on every path.
class Statement {
 public:
  // Prepares `sql`; on failure raises `prepareError` with SQLite's message.
  Statement(sqlite3* db, std::string_view sql, std::u16string_view prepareError);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }

  // Steps once: true for a row, false when done; raises `error` otherwise.
  bool Step(std::u16string_view error);
  // Resets and clears the bindings, for the next row of a batch.
  void Reset();

  // Positional binds (index from 1); each raises its text on failure.
  void BindInt64(int index, std::int64_t value, std::u16string_view error);
  void BindNull(int index, std::u16string_view error);
  // Copies; an empty text binds the empty string, never NULL.
  void BindUtf8Text(int index, std::string_view value);
  void BindUtf16Text(int index, std::u16string_view value);
  // Binds without a copy: the text must stay unchanged until the next
  // Reset. For the texts of a batch that outlive its statements.
  void BindUtf8TextView(int index, std::string_view value);
  void BindBlob(int index, const std::uint8_t* bytes, std::size_t count);

  std::int64_t ColumnInt64(int column) const;
  // NULL reads as the empty text.
  std::string ColumnUtf8(int column) const;
  // The same without a copy, valid until the next Step or Reset.
  std::string_view ColumnUtf8View(int column) const;
  std::u16string ColumnUtf16(int column) const;
  bool ColumnIsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepared statements kept across calls for the steps that run once per row
// of a batch. Keyed by the address of a fixed SQL text; every statement is
// reset and its bindings cleared when handed out. Clear before closing the
// connection.
class StatementCache {
 public:
  Statement& Get(sqlite3* db, const char* sql, std::u16string_view prepareError);
  void Clear() { statements_.clear(); }

 private:
  std::map<const char*, std::unique_ptr<Statement>> statements_;
};

// Copies a BLOB column into the buffer, truncating longer values; the byte
// count, 0 for NULL or an empty value.
std::size_t ReadBlobColumn16(const Statement& statement, int column, std::array<std::uint8_t, 16>& out);
std::size_t ReadBlobColumn32(const Statement& statement, int column, std::array<std::uint8_t, 32>& out);

// Executes one or more statements without results; raises `error` (with the
// path's locked-file hint when given) on failure.
void ExecSql(sqlite3* db, const char* sql, std::u16string_view error, std::u16string_view path = {});

// Which spelling of the transaction statements an operation uses.
enum class TransactionForm {
  Long,   // "BEGIN IMMEDIATE TRANSACTION;" / "COMMIT TRANSACTION;" / "ROLLBACK TRANSACTION;"
  Short,  // "BEGIN IMMEDIATE;" / "COMMIT;" / "ROLLBACK;"
};

// Begins an immediate transaction and rolls it back on scope exit unless
// Commit succeeded; the rollback's own result is ignored.
class TransactionGuard {
 public:
  TransactionGuard(sqlite3* db, TransactionForm form, std::u16string_view beginError);
  ~TransactionGuard();
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

  void Commit(std::u16string_view commitError);

 private:
  sqlite3* db_;
  TransactionForm form_;
  bool armed_ = true;
};

}  // namespace quill
