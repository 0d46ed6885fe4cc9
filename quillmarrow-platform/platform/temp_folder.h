// GetTempPathW: the calling user's temporary folder.
#pragma once

#include <string>

#include "platform/status.h"

namespace quill::platform {

// The first of the variables TMP, TEMP and USERPROFILE that is set and not
// empty, else the Windows folder's Temp ("C:\Windows\Temp"), as GetTempPathW
// looks them up; without a trailing separator. The folder need not exist.
std::u16string GetTempFolder();

}  // namespace quill::platform
