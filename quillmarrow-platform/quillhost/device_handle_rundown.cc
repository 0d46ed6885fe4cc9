#include "quillhost/device_handle_rundown.h"

namespace quill::host {

DeviceHandleRundown::OpenHandle::OpenHandle(DeviceHandleRundown& rundown, std::uint32_t processId)
    : rundown_(rundown), processId_(processId) {
  rundown_.Opened(processId_);
}

DeviceHandleRundown::OpenHandle::~OpenHandle() { rundown_.Closed(processId_); }

bool DeviceHandleRundown::WaitUntilClosed(std::uint32_t processId, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return closed_.wait_for(lock, timeout, [&] { return !open_.contains(processId); });
}

void DeviceHandleRundown::Opened(std::uint32_t processId) {
  std::lock_guard lock(mutex_);
  ++open_[processId];
}

void DeviceHandleRundown::Closed(std::uint32_t processId) {
  {
    std::lock_guard lock(mutex_);
    const auto entry = open_.find(processId);
    if (--entry->second == 0) open_.erase(entry);
  }
  closed_.notify_all();
}

}  // namespace quill::host
