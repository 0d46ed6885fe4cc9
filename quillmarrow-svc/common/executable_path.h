// The existing executable that a command line or an image path names, as
// the metadata resolver and the firewall's request handlers look it up.
// Stateless apart from the process's drive map; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// `path` without a leading "\\?\GLOBALROOT" (leaving the NT device path) or,
// failing that, without a leading "\\?\" or "\??\" (prefixes compared
// without regard to case).
std::u16string StripPathPrefix(std::u16string_view path);

// The path as it exists: stripped of its prefix, else mapped from its
// device form to its drive form. "Exists" follows links and accepts any
// kind of object; a status that cannot be read counts as missing. Empty
// when neither exists.
std::u16string ExistingFilePath(std::u16string_view path);

// The first of these that exists: the whole text (after leading white
// space), the text between a leading pair of double quotes, the text up to
// and including its first ".exe" (found without regard to case). Empty
// when none does; the quoted text, the text up to ".exe" and the whole text
// are also looked up in the newest installed version of their package
// (common/package_version_path.h). The answer may name a folder.
std::u16string ExecutablePathFromCommandLine(std::u16string_view commandLine);

}  // namespace quill
