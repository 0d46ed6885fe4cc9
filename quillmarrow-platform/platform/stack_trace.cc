#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace quill::platform {

std::string CaptureStackTraceText() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "  ";
    out += names != nullptr ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

}  // namespace quill::platform
