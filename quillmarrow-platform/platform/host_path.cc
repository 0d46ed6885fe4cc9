#include "platform/host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/posix_error.h"

namespace quill::platform {

Win32Error OpenParentWithoutFollowing(const std::string& hostPath, int& parentFd,
                                      std::string& lastComponent) {
  if (hostPath.empty() || hostPath.front() != '/') return ERROR_PATH_NOT_FOUND;
  std::vector<std::string> components;
  for (std::size_t position = 1; position <= hostPath.size();) {
    const std::size_t next = std::min(hostPath.find('/', position), hostPath.size());
    std::string component = hostPath.substr(position, next - position);
    if (component == "..") return ERROR_INVALID_NAME;
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    position = next + 1;
  }
  int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return Win32ErrorFromErrno(errno);
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const int child = openat(current, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      const int error = errno;
      struct stat status {};
      const bool link = fstatat(current, components[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(status.st_mode);
      close(current);
      if (link || error == ELOOP) return ERROR_CANT_RESOLVE_FILENAME;
      return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error);
    }
    close(current);
    current = child;
  }
  parentFd = current;
  lastComponent = components.empty() ? std::string() : components.back();
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
