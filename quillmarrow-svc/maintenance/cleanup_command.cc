#include "maintenance/cleanup_command.h"

#include "maintenance/driver_package_commands.h"
#include "maintenance/user_data_cleanup.h"
#include "maintenance/wfp_state_cleanup.h"
#include "platform/account_sids.h"
#include "platform/status.h"
#include "platform/text.h"

namespace quill {

namespace {

constexpr std::u16string_view kUserDataOption = u"--cleanup-user-data";
constexpr std::u16string_view kWfpStateOption = u"--cleanup-wfp-state";

bool RunsAsLocalSystem() {
  try {
    return platform::CurrentProcessUserSid() == platform::LocalSystemSid();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::uint32_t RunCleanupCommand(std::span<const std::u16string> arguments, std::ostream& errors) {
  if (arguments.size() != 1) return kNotThisCommand;
  const bool userData = platform::EqualsOrdinalIgnoreCase(arguments[0], kUserDataOption);
  if (!userData && !platform::EqualsOrdinalIgnoreCase(arguments[0], kWfpStateOption)) return kNotThisCommand;
  if (!RunsAsLocalSystem()) return platform::ERROR_ACCESS_DENIED;
  const std::uint32_t result = userData ? CleanupUserData() : CleanupWfpState();
  if (result != 0) errors << "Quillmarrow cleanup failed with Windows error " << result << '\n';
  return result;
}

}  // namespace quill
