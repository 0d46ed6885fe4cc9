#include "host/fatal_start_error.h"

#include <fmt/format.h>

#include <memory>

#include "platform/event_log.h"
#include "platform/text.h"

namespace quill {

void ReportFatalStartError(std::u16string_view message, std::optional<std::u16string_view> detail,
                           platform::HRESULT code) noexcept {
  try {
    std::unique_ptr<platform::EventSource> source;
    if (platform::EventSource::Register(u"quillsvc", source) != platform::ERROR_SUCCESS) return;
    const std::string text =
        fmt::format("{} {} (0x{:08X})", platform::Utf16ToUtf8(message),
                    platform::Utf16ToUtf8(detail.value_or(std::u16string_view())),
                    static_cast<std::uint32_t>(code));
    source->Report(platform::EVENTLOG_ERROR_TYPE, 0, 0, u"", platform::Utf8ToUtf16(text));
  } catch (...) {
    // Out of memory while formatting: there is nowhere left to report to.
  }
}

}  // namespace quill
