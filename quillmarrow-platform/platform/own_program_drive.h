// For tests only (library quill_platform_testing): a drive D: whose root is
// the folder of the running test program, installed as the volume table, so
// that the program's own image has a Windows path.
#pragma once

#include <string>

#include "platform/volumes.h"

namespace quill::platform {

class OwnProgramDrive {
 public:
  OwnProgramDrive();
  OwnProgramDrive(const OwnProgramDrive&) = delete;
  OwnProgramDrive& operator=(const OwnProgramDrive&) = delete;

  // D:\<the program's file name>
  const std::u16string& ProgramPath() const { return programPath_; }

 private:
  std::u16string programPath_;
  VolumeTable table_;
  ScopedVolumeTableOverride override_;
};

}  // namespace quill::platform
