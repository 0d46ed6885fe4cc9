// The statements of the router storage. Its errors differ from the rest of
// the database layer: a closed connection is "Router storage is
// unavailable." and any SQLite failure "Router storage: " with SQLite's
// message, both std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/sqlite_access.h"

namespace quill {

[[noreturn]] void ThrowRouterStorage(sqlite3* db);
void CheckRouter(sqlite3* db, int rc);
void RequireRouterStorageOpen(sqlite3* db);
std::int64_t RouterNowUnixSeconds();

class RouterStatement {
 public:
  RouterStatement(sqlite3* db, const char* sql);

  RouterStatement& Bind(int index, std::string_view text);
  RouterStatement& Bind(int index, std::int64_t value);
  // True for a row, false when done; failures throw.
  bool Step();
  void Run() { Step(); }
  void Reset();
  std::int64_t Int64(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement_;
};

// "BEGIN IMMEDIATE;" ... "COMMIT;" with the router storage's errors; rolled
// back when left before the commit.
class RouterTransaction {
 public:
  explicit RouterTransaction(sqlite3* db);
  void Commit();

 private:
  sqlite3* db_;
  std::unique_ptr<TransactionGuard> guard_;
};

}  // namespace quill
