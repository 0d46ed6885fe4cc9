// The schema of quill-stats.db: one script of CREATE ... IF NOT EXISTS
// statements, each index right after its table, so running it on an
// existing database adds only what is missing. Only new columns of old
// tables need a migration step.
#pragma once

namespace quill {

inline constexpr int kSchemaVersion = 9;

extern const char kSchemaScript[];

}  // namespace quill
