// A private connection for the long reads that run beside the main one: it
// never creates the file and is switched to query-only before any read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace quill {

using ReaderConnection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Opens the database file at the Windows `path` and runs `pragmas` (which
// switch it to query-only and set its busy timeout). Raises E_FAIL with
// `openError` or `configureError`, the path and, for a locked file, the
// locked-file hint.
ReaderConnection OpenQueryOnlyReader(const std::u16string& path, const char* pragmas, std::u16string_view openError,
                                     std::u16string_view configureError);

}  // namespace quill
