// The checks of one candidate path: absolute, existing, no reparse point on
// the way, a regular file. Attributes are read without opening the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discovery/discovery_types.h"
#include "platform/files.h"

namespace quill::report::discovery {

// Absolute in the Windows sense: a drive letter and a separator, or two
// leading separators.
bool is_absolute_path(std::u16string_view path);

// The attributes of the path, a link followed; nothing when unreadable.
std::optional<platform::FileAttributeData> read_attributes(std::u16string_view path);
// Whether the path or one of its ancestors up to the root is a reparse
// point (a link); an ancestor whose attributes cannot be read is passed over.
bool has_reparse_point_on_the_way(std::u16string_view path);

struct SkipReason {
  std::string reason;
};
// A file, a reason to skip it, or nothing (the file does not exist).
using VetResult = std::variant<std::monostate, DiscoveredFile, SkipReason>;

VetResult vet_file(std::u16string_view path, std::string archive_path, DiagnosticCategory category,
                   FilePriority priority);

struct Candidate {
  std::u16string name;
  std::u16string path;
};
// Sorts newest first by last write time (read once per file, a link
// followed; an unreadable one counts as 1970-01-01), stable among equals.
void newest_first(std::vector<Candidate>& candidates);

// The name tests, comparing ASCII letters without regard to case.
bool is_log_file_name(std::u16string_view name, std::u16string_view prefix);
bool is_dump_file_name(std::u16string_view name, std::optional<std::u16string_view> prefix);

}  // namespace quill::report::discovery
