// The service's data folder on a test machine, for tests that put a
// configuration or read a database there.
#pragma once

namespace quill::testing {

inline constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";

}  // namespace quill::testing
