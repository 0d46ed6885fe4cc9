// The host's entry: the log, the standard handles and the message loop, one
// message read, answered and written before the next is read.
#pragma once

namespace quill::browserhost {

inline constexpr int kExitInputEnded = 0;
inline constexpr int kExitNoStandardHandles = 1;

// Runs until the input ends (the browser closed its side, a bad length, a
// short payload): kExitInputEnded; kExitNoStandardHandles when a standard
// handle is missing.
int RunHost();

}  // namespace quill::browserhost
