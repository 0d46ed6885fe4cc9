// The service manager's way into a service process connected on quillhost's
// socket (host_protocol.md, the dispatcher connection): start requests and
// controls go out as frames, and the controlDone frames that come back
// complete the controls. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/service_manager_model.h"

namespace quill::host {

class SocketDispatcherEvents final : public platform::DispatcherEvents {
 public:
  // `write` sends one frame; false when the connection is gone.
  explicit SocketDispatcherEvents(std::function<bool(const nlohmann::json&)> write);

  void StartService(const std::u16string& name, std::vector<std::u16string> arguments) override;
  void DeliverControl(const std::u16string& name, std::uint32_t control, std::uint32_t eventType,
                      std::vector<std::uint8_t> eventData, std::function<void(platform::Win32Error)> done) override;
  void ManagerLost() override {}  // the manager's side never loses itself

  // Completes the control sent with `token`; false for a token that is not
  // pending.
  bool Complete(std::uint64_t token, platform::Win32Error result);
  // The connection ended: every pending control and every later one
  // completes with ERROR_SERVICE_NOT_ACTIVE.
  void Close();

 private:
  std::function<bool(const nlohmann::json&)> write_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void(platform::Win32Error)>> pending_;  // guarded by mutex_
  std::uint64_t nextToken_ = 1;                                                  // guarded by mutex_
  bool closed_ = false;                                                          // guarded by mutex_
};

}  // namespace quill::host
