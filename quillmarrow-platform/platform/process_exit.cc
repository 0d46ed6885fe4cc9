#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace quill::platform {

void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace quill::platform
