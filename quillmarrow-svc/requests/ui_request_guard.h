// The exception guard of a UI request: turns what an operation throws into
// the failed reply (and log entry) that its error group asks for.
#pragma once

#include <functional>

#include "requests/ui_method_table.h"

namespace quill {

// Runs `operation` and gives its reply. A caught exception gives success
// false with the error's text as the message (a Windows error as
// FormatHresultError gives it) and no raw payload; what the group does not
// catch is rethrown.
UiReply RunGuarded(const UiErrorGroup& group, const std::function<UiReply()>& operation);

}  // namespace quill
