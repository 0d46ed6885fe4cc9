#include "pipes/unchecked_revocation_warning.h"

#include <mutex>
#include <optional>

#include "common/service_log.h"
#include "common/text_conversion.h"
#include "platform/clock.h"

namespace quill {
namespace {

struct LastWarning {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> at;  // mutex
};

// Whether a warning is due now, and if so marks it given.
bool TakeWarningTurn() {
  static LastWarning last;
  const auto now = platform::ClockSource::Current().SteadyNow();
  std::lock_guard lock(last.mutex);
  if (last.at && now - *last.at < kUncheckedRevocationWarningInterval) return false;
  last.at = now;
  return true;
}

}  // namespace

void WarnOfUncheckedRevocation(std::uint32_t pid, std::u16string_view image, platform::HRESULT code) {
  if (!TakeWarningTurn()) return;
  ServiceLog::Warn(
      "Admitted a pipe client whose signature revocation could not be checked (revocation data missing or out of "
      "date); error=0x{:08X} pid={} image={}; this is logged at most once an hour",
      static_cast<std::uint32_t>(code), pid, WideToUtf8(image));
}

}  // namespace quill
