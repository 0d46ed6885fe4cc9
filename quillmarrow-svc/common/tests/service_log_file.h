// The service log file of a test machine, for tests that check what the
// service logged.
#pragma once

#include <string>
#include <string_view>

#include "common/service_log.h"
#include "platform/test_machine.h"

namespace quill::testing {

inline constexpr std::u16string_view kServiceLogFile =
    u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs\\quillsvc.log";

// Shuts the service log down (so that everything is written) and returns
// the file's text, or "" when there is no file.
inline std::string ServiceLogText(const platform::TestMachine& machine) {
  ServiceLog::Shutdown();
  return machine.Exists(kServiceLogFile) ? machine.ReadFile(kServiceLogFile) : std::string();
}

}  // namespace quill::testing
