// The migration pieces that Open runs inside its initialization transaction
// when the stored schema version is below 9. Each piece is a fixed text.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// The migration text for a database at `version` (< 9): the pieces that
// apply to it, ending with the schemaVersion upsert.
std::string MigrationText(std::int64_t version);

// Versions up to 7: observed fingerprints and router devices from the key
// rows that older versions kept.
extern const char kRouterEvidenceMigration[];

}  // namespace quill
