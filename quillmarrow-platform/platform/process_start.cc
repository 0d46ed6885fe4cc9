#include "platform/process_start.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/text.h"
#include "platform/volumes.h"

extern char** environ;

namespace quill::platform {

Win32Error StartDetachedProcess(std::u16string_view program, const std::vector<std::u16string>& arguments) {
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(program, host)) return error;
  if (access(host.c_str(), X_OK) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  std::vector<std::string> argv{host};
  for (const std::u16string& argument : arguments) argv.push_back(Utf16ToUtf8(argument));
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, host.c_str(), nullptr, nullptr, pointers.data(), environ);
  if (result != 0) return ERROR_ACCESS_DENIED;
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
