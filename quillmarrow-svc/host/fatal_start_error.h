// The one event-log entry for a failure before logging exists.
#pragma once

#include <optional>
#include <string_view>

#include "platform/status.h"

namespace quill {

// Writes one error event (category 0, event id 0, no user SID) from the
// source "quillsvc" with the text "<message> <detail> (0x<code, 8 upper-case
// hex digits>)"; an absent detail leaves the empty text between the two
// blanks. Nothing is written when the source cannot be registered. Never
// throws; any thread.
void ReportFatalStartError(std::u16string_view message, std::optional<std::u16string_view> detail,
                           platform::HRESULT code) noexcept;

}  // namespace quill
