#include "platform/process_start.h"

#include <unistd.h>

#include "platform/argument_pipe.h"
#include "platform/text.h"
#include "platform/volumes.h"

extern char** environ;

namespace quill::platform {

Win32Error StartDetachedProcess(std::u16string_view program, const std::vector<std::u16string>& arguments) {
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(program, host)) return error;
  std::vector<std::string> utf8;
  for (const std::u16string& argument : arguments) utf8.push_back(Utf16ToUtf8(argument));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return StartWithArgumentPipe(host, utf8, environment);
}

}  // namespace quill::platform
