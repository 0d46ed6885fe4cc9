// A failed property stops the fuzzer with a crash it records, also in
// release builds where assert is gone.
#pragma once

namespace quill::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace quill::fuzz
