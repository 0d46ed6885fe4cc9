// The open device handles of each peer process of quillhost's socket. When a
// process ends, the kernel closes its handles (their drivers' cleanup runs)
// before the filtering engine notices the lost client and drops the
// process's sessions; an engine connection that ends without closing its
// session waits here for the handles of its process to close first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace quill::host {

class DeviceHandleRundown {
 public:
  // One open device handle of `processId`, counted while it lives.
  class OpenHandle {
   public:
    OpenHandle(DeviceHandleRundown& rundown, std::uint32_t processId);
    ~OpenHandle();
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;

   private:
    DeviceHandleRundown& rundown_;
    const std::uint32_t processId_;
  };

  // True once `processId` holds no open device handle; false when `timeout`
  // passed first.
  bool WaitUntilClosed(std::uint32_t processId, std::chrono::milliseconds timeout);

 private:
  void Opened(std::uint32_t processId);
  void Closed(std::uint32_t processId);

  std::mutex mutex_;
  std::condition_variable closed_;
  std::map<std::uint32_t, std::size_t> open_;  // guarded by mutex_: no entry for none
};

}  // namespace quill::host
