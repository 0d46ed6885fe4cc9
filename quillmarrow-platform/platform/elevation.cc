#include "platform/elevation.h"

#include <unistd.h>

namespace quill::platform {

bool IsUserAnAdmin() { return geteuid() == 0; }

std::intptr_t ShellExecuteRunAs(std::u16string_view, std::u16string_view) { return SE_ERR_ACCESSDENIED; }

}  // namespace quill::platform
