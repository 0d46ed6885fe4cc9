// For tests: points QUILL_ROOT at a test machine's folder (so this process
// serves and opens pipes in that machine's pipe folder) for the scope's
// lifetime. Set before the code under test starts threads.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/test_machine.h"

namespace quill::testing {

class MachineRootScope {
 public:
  explicit MachineRootScope(const platform::TestMachine& machine) {
    if (const char* old = std::getenv("QUILL_ROOT")) saved_ = old;
    setenv("QUILL_ROOT", machine.RootHostPath().c_str(), 1);
  }
  ~MachineRootScope() {
    if (saved_) {
      setenv("QUILL_ROOT", saved_->c_str(), 1);
    } else {
      unsetenv("QUILL_ROOT");
    }
  }
  MachineRootScope(const MachineRootScope&) = delete;
  MachineRootScope& operator=(const MachineRootScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quill::testing
