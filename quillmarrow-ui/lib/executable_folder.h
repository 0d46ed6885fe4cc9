// open_executable_folder: shows a program's file in the desktop shell. The
// path must be an absolute local drive path ("C:\..."): no UNC ("\\"), no
// device or verbatim prefixes ("\\?\", "\\.\"), no control characters or
// quotes. It is canonicalised (separators, "." and ".." folded) and handed
// to the shell as a path, never as a command line: a folder is opened, a
// file (or a missing path) is shown selected in its folder. Qt-free.
#pragma once

#include <optional>
#include <string>

namespace quill::ui_lib {

inline constexpr char kPathRequired[] = "Path is required.";
inline constexpr char kInvalidExecutablePath[] = "Path must be an absolute path on a local drive.";

// The canonical path, or the refusal's sentence.
struct CheckedPath {
  std::u16string path;
  std::optional<std::string> refusal;
};
CheckedPath check_executable_path(const std::string& text);

// The command's body: nothing on success, else its sentence.
std::optional<std::string> open_executable_folder(const std::string& text);

}  // namespace quill::ui_lib
