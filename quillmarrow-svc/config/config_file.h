// The configuration file of a data folder: where it lies, its load with
// repair, and its atomic, durable replacement. ServiceConfig::Load and
// ServiceConfig::Save use the service data folder; tests give their own.
#pragma once

#include <string>
#include <string_view>

#include "config/service_config.h"

namespace quill {

// <dataFolder>\quillsvc-config.yaml
std::u16string ConfigFilePath(std::u16string_view dataFolder);
// The file written before it replaces the configuration file: its path and ".tmp".
std::u16string ConfigTempFilePath(std::u16string_view dataFolder);

// ServiceConfig::Load on `dataFolder` (a Windows path). First removes the
// temporary file that a killed save may have left. Before a file whose
// values had to be repaired is rewritten, its bytes are kept in a copy
// beside it (config/damaged_config_copy.h); when that copy cannot be
// written, the file is not rewritten and the repaired settings are returned.
// A file that exists but cannot be read throws 0x8007006E "Failed to open
// service config file <path>".
ServiceConfig LoadConfigFile(std::u16string_view dataFolder);

// ServiceConfig::Save into `dataFolder`: writes the temporary file, makes it
// durable, renames it over the configuration file and makes the rename
// durable. Throws platform::HresultError:
//   0x8007006E "Failed to write service config file"   the temporary file cannot be opened
//   0x8007001D "Failed to flush service config file"   writing, flushing or closing it failed
//   Win32 error "Failed to replace service config file" the rename or the folder flush failed
// On a throw the temporary file is gone; before the rename succeeded the old
// file is untouched. After a failed folder flush the file may be the old or
// the new one, complete either way.
void SaveConfigFile(std::u16string_view dataFolder, const ServiceConfig& config);

}  // namespace quill
