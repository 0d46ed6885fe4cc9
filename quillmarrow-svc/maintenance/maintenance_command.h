// The installer maintenance commands of a quillsvc started with arguments:
// the driver package commands, else the clean-up commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "maintenance/cleanup_command.h"
#include "maintenance/driver_package_commands.h"

namespace quill {

// `arguments` excludes the program name. The command's exit code; 160 for a
// command line neither command knows.
inline std::uint32_t RunMaintenanceCommand(std::span<const std::u16string> arguments, std::ostream& errors) {
  const std::uint32_t result = RunDriverPackageCommand(arguments);
  return result != kNotThisCommand ? result : RunCleanupCommand(arguments, errors);
}

}  // namespace quill
