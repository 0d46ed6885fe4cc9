// The toast icons on disk, once per distinct content: the folder
// LOCALAPPDATA\Tallowmere\Quillmarrow\toast-icons, each file named by the
// SHA-256 of its content (64 lower-case hex digits, ".png"), so an existing
// name always holds the same bytes. Written through a temporary file
// (".{pid}-{hash}.tmp") renamed into place; a writer that loses the race
// takes the winner's file. Qt-free; any thread, any number of processes.
#pragma once

#include <optional>
#include <string>

namespace quill::ui_lib {

// The file's Windows path, or nothing: the content is not 8 to 4194304
// bytes beginning with the PNG signature, LOCALAPPDATA is not set, or the
// folder or file cannot be written.
std::optional<std::u16string> cache_toast_icon(const std::string& png);

// The name a content gets.
std::string toast_icon_file_name(const std::string& png);

}  // namespace quill::ui_lib
