// SHLoadIndirectString: the text an indirect string names.
//   "@<file>,-<id>"          string <id> of the file's RT_STRING table
//                            (platform/pe_resources.h);
//   "@{<file>?<reference>}"  the <reference> of a package resource index.
// Simulated resource index: the "resources.pri" of the stand-in is UTF-8
// text, one "<reference>=<value>" a line (at most kMaxResourceIndexBytes);
// the reference is compared exactly. Any other text, a missing file or entry
// gives E_FAIL. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::size_t kMaxResourceIndexBytes = 1024 * 1024;

// S_OK with the text (cut to `capacity` - 1 characters, as the caller's
// buffer holds), or E_FAIL.
HRESULT LoadIndirectString(std::u16string_view source, std::size_t capacity, std::u16string& text);

}  // namespace quill::platform
