// The error every failed SQLite call of the database code raises: the
// service's E_FAIL with the operation's text, plus SQLite's result code, so
// that a caller can tell a damaged file from a locked one.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>

#include "platform/error.h"

namespace quill {

class SqliteError : public platform::HresultError {
 public:
  SqliteError(int result, std::u16string message,
              platform::SourceLocation where = platform::SourceLocation::Current())
      : HresultError(platform::E_FAIL, std::move(message), where), result_(result) {}

  // SQLite's result code of the failed call (extended where SQLite gave one).
  int result() const noexcept { return result_; }
  // The file is not a database (SQLITE_NOTADB) or is malformed
  // (SQLITE_CORRUPT): no retry can succeed on it. A locked file is not.
  bool FileDamaged() const noexcept {
    const int primary = result_ & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  }

 private:
  int result_;
};

}  // namespace quill
