// The uninstaller's clean-up commands: "quillsvc --cleanup-user-data" and
// "--cleanup-wfp-state" (options in any letter case), run as LocalSystem.
// Nothing is logged; a failure prints one line on standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace quill {

// `arguments` excludes the program name: exactly the option. 0; 5 when the
// process is not LocalSystem (nothing done, nothing printed);
// kNotThisCommand (160) for another command line; else the command's first
// error, also written to `errors` as "Quillmarrow cleanup failed with Windows
// error <unsigned decimal>".
std::uint32_t RunCleanupCommand(std::span<const std::u16string> arguments, std::ostream& errors);

}  // namespace quill
