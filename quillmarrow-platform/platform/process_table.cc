#include "platform/process_table.h"

#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/host_protocol.h"
#include "platform/process_table_host.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

std::mutex table_mutex;
// Guarded by table_mutex. `installed` is a ScopedProcessTable's (null when
// none is); `fetched` is the latest answer of quillhost.
std::shared_ptr<const MachineProcessTable> installed;
std::shared_ptr<const MachineProcessTable> fetched = std::make_shared<const MachineProcessTable>();

std::shared_ptr<const MachineProcessTable> TableOf(const std::vector<MachineProcess>& processes) {
  auto table = std::make_shared<MachineProcessTable>();
  for (const MachineProcess& process : processes) {
    if (process.processId == 0 || !IsMachineImagePath(process.image) ||
        !table->emplace(process.processId, std::make_shared<const MachineProcess>(process)).second) {
      return nullptr;
    }
  }
  return table;
}

}  // namespace

bool IsMachineImagePath(std::u16string_view image) {
  if (image.size() < 3 || image.size() > kMaxMachineImageLength) return false;
  const char16_t letter = ToUpperUnit(image[0]);
  return letter >= u'A' && letter <= u'Z' && image[1] == u':' && image[2] == u'\\';
}

ScopedProcessTable::ScopedProcessTable(const std::vector<MachineProcess>& processes) {
  auto table = TableOf(processes);
  if (!table) ThrowWin32(ERROR_INVALID_PARAMETER, u"a process id is 0 or listed twice, or an image is not a drive-letter path");
  std::lock_guard lock(table_mutex);
  previous_ = std::exchange(installed, std::move(table));
}

ScopedProcessTable::~ScopedProcessTable() {
  std::lock_guard lock(table_mutex);
  installed = std::move(previous_);
}

std::shared_ptr<const MachineProcessTable> CurrentProcessTable() {
  std::lock_guard lock(table_mutex);
  return installed ? installed : fetched;
}

Win32Error RefreshProcessTable(std::shared_ptr<const MachineProcessTable>* table) {
  {
    std::lock_guard lock(table_mutex);
    if (installed) {
      *table = installed;
      return ERROR_SUCCESS;
    }
  }
  const std::string socketPath = host_protocol::HostSocketPathFromEnvironment();
  if (socketPath.empty()) {
    *table = std::make_shared<const MachineProcessTable>();
    return ERROR_SUCCESS;
  }
  // The request runs without the lock: opens on other threads go on with
  // the previous table meanwhile.
  std::vector<MachineProcess> processes;
  if (const Win32Error error = AskMachineProcesses(socketPath, &processes); error != ERROR_SUCCESS) return error;
  auto answer = TableOf(processes);
  if (!answer) return ERROR_INVALID_DATA;
  std::lock_guard lock(table_mutex);
  fetched = answer;
  *table = std::move(answer);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
