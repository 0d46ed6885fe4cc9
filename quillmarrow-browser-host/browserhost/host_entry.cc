#include "browserhost/host_entry.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "browserhost/byte_stream.h"
#include "browserhost/frames.h"
#include "browserhost/host_log.h"
#include "browserhost/native_message.h"
#include "platform/standard_handles.h"

namespace quill::browserhost {

int RunHost() {
  HostLog log;
  try {
    log.Open();
  } catch (...) {
    // The host runs on without a log, or with what the open reached.
  }
  log.Write(HostLogLevel::Info, "quillbrowserhost started");
  const platform::StandardHandle in = platform::GetStdHandle(platform::STD_INPUT_HANDLE);
  const platform::StandardHandle out = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
  if (in.IsNull() || out.IsNull()) {
    log.Write(HostLogLevel::Error, "native messaging stdio handles are unavailable");
    return kExitNoStandardHandles;
  }
  StandardStream input(in);
  StandardStream output(out);
  std::uint64_t messageCount = 0;
  for (std::optional<std::string> message = ReadNativeMessage(input, log); message;
       message = ReadNativeMessage(input, log)) {
    ++messageCount;
    log.Write(HostLogLevel::Debug, "received native message payload");
    HandleNativeMessage(*message, output, log);
  }
  log.Write(HostLogLevel::Info, fmt::format("quillbrowserhost stopped; messageCount={}", messageCount));
  return kExitInputEnded;
}

}  // namespace quill::browserhost
