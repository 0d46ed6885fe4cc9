#include "database/query_only_reader.h"

#include <sqlite3.h>

#include "database/app_db.h"
#include "platform/error.h"
#include "platform/status.h"
#include "platform/volumes.h"

namespace quill {

ReaderConnection OpenQueryOnlyReader(const std::u16string& path, const char* pragmas, std::u16string_view openError,
                                     std::u16string_view configureError) {
  const std::optional<std::string> hostPath = platform::VolumeTable::Current().ToHostPath(path);
  if (!hostPath) {
    platform::ThrowHresult(platform::E_FAIL,
                           std::u16string(openError) + u": " + path + u": " +
                               platform::SystemMessageText(platform::HresultFromWin32(platform::ERROR_PATH_NOT_FOUND)));
  }
  sqlite3* handle = nullptr;
  // Never creates the file: a missing database is a failed read.
  const int rc = sqlite3_open_v2(hostPath->c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  ReaderConnection connection(handle, sqlite3_close);
  AppDb::ThrowIfSqliteError(rc, handle, openError, path);
  AppDb::ThrowIfSqliteError(sqlite3_exec(handle, pragmas, nullptr, nullptr, nullptr), handle, configureError, path);
  return connection;
}

}  // namespace quill
