#include "quillhost/dispatcher_events.h"

#include "platform/host_protocol.h"
#include "platform/text.h"

namespace quill::host {

using nlohmann::json;
using platform::Win32Error;

SocketDispatcherEvents::SocketDispatcherEvents(std::function<bool(const json&)> write) : write_(std::move(write)) {}

void SocketDispatcherEvents::StartService(const std::u16string& name, std::vector<std::u16string> arguments) {
  json list = json::array();
  for (const auto& argument : arguments) list.push_back(platform::Utf16ToUtf8(argument));
  write_({{"op", "startService"}, {"name", platform::Utf16ToUtf8(name)}, {"arguments", list}});
}

void SocketDispatcherEvents::DeliverControl(const std::u16string& name, std::uint32_t control,
                                            std::uint32_t eventType, std::vector<std::uint8_t> eventData,
                                            std::function<void(Win32Error)> done) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      done(platform::ERROR_SERVICE_NOT_ACTIVE);
      return;
    }
    token = nextToken_++;
    pending_[token] = std::move(done);
  }
  const bool sent = write_({{"op", "control"},
                            {"token", token},
                            {"name", platform::Utf16ToUtf8(name)},
                            {"control", control},
                            {"eventType", eventType},
                            {"data", platform::host_protocol::BytesToHex(eventData)}});
  if (!sent) Complete(token, platform::ERROR_SERVICE_NOT_ACTIVE);
}

bool SocketDispatcherEvents::Complete(std::uint64_t token, Win32Error result) {
  std::function<void(Win32Error)> done;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(token);
    if (it == pending_.end()) return false;
    done = std::move(it->second);
    pending_.erase(it);
  }
  done(result);
  return true;
}

void SocketDispatcherEvents::Close() {
  std::map<std::uint64_t, std::function<void(Win32Error)>> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending.swap(pending_);
  }
  for (auto& [token, done] : pending) done(platform::ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace quill::host
