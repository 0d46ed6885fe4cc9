#include "platform/process_enumeration.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/posix_error.h"
#include "platform/process_table.h"

namespace quill::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The ids of the host's processes: the numeric entries of /proc.
Win32Error ListHostProcesses(std::vector<std::uint32_t>* ids) {
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return Win32ErrorFromErrno(errno);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(proc.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error == std::errc() && end == name.data() + name.size() && id != 0 && id <= INT_MAX) ids->push_back(id);
  }
  if (errno != 0) return Win32ErrorFromErrno(errno);
  std::sort(ids->begin(), ids->end());
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error EnumProcesses(std::uint32_t* processIds, std::uint32_t byteSize, std::uint32_t* bytesReturned) {
  if (processIds == nullptr && byteSize != 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const MachineProcessTable> table;
  if (const Win32Error error = RefreshProcessTable(&table); error != ERROR_SUCCESS) return error;
  std::vector<std::uint32_t> hostIds;
  if (const Win32Error error = ListHostProcesses(&hostIds); error != ERROR_SUCCESS) return error;

  std::vector<std::uint32_t> ids;
  ids.reserve(table->size() + hostIds.size());
  for (const auto& [id, record] : *table) ids.push_back(id);
  for (const std::uint32_t id : hostIds) {
    if (!table->contains(id)) ids.push_back(id);
  }
  const std::size_t fit = std::min<std::size_t>(ids.size(), byteSize / sizeof(std::uint32_t));
  if (fit != 0) std::memcpy(processIds, ids.data(), fit * sizeof(std::uint32_t));
  *bytesReturned = fit == ids.size() ? static_cast<std::uint32_t>(fit * sizeof(std::uint32_t)) : byteSize;
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
