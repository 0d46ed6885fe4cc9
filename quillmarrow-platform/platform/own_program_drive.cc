#include "platform/own_program_drive.h"

#include <filesystem>

#include "platform/text.h"

namespace quill::platform {
namespace {

std::filesystem::path OwnProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace

OwnProgramDrive::OwnProgramDrive()
    : programPath_(u"D:\\" + Utf8ToUtf16(OwnProgram().filename().string())),
      table_({Volume{u'D', VolumeTable::DeviceNameForLetter(u'D'), OwnProgram().parent_path().string()}}),
      override_(table_) {}

}  // namespace quill::platform
