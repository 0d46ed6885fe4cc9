// Diagnostics discovery: the eleven sources of a problem report, visited in a
// fixed order. It reads folder listings, attributes, machine registry values
// and the environment; it never reads a file's contents, writes nothing and
// cannot fail. Main thread, once per run, before the window opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/discovery_types.h"
#include "discovery/machine_strings.h"
#include "reporter/options.h"

namespace quill::report::discovery {

// Reads only the two invoking folders of the options.
DiscoveryResult discover_sources(const ReporterOptions& options);

// The steps, for tests. `omission_categories` is the folder's bit set.
void add_log_folder(DiscoveryResult& result, std::u16string_view folder, std::string_view archive_prefix,
                    std::u16string_view name_prefix);
void add_dump_folder(DiscoveryResult& result, std::u16string_view folder, std::string_view archive_prefix,
                     std::optional<std::u16string_view> name_prefix, DiagnosticCategory newest_category);
void add_settings_file(DiscoveryResult& result, std::u16string_view path, std::string archive_path);

}  // namespace quill::report::discovery
