// A device connection of quillhost's socket (host_protocol.md, "Device
// handles"): the connection that sent openDevice is one open handle on the
// stand-in kernel's I/O manager, opened for the peer's account. Its requests
// go to the driver and their completions come back as they happen, so a
// request the driver parks does not hold up the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/kernel_framework.h"
#include "platform/kernel_security.h"
#include "quillhost/kernel_drivers.h"

namespace quill::host {

// The kernel's caller identity of a host account: LocalSystem (with the
// Administrators group) for root, else the account's user SID with Users,
// Everyone and Authenticated Users.
platform::kernel::CallerIdentity CallerIdentityOfAccount(std::uint32_t uid);

// One open handle. Its frames come from the connection's reader thread;
// `write` sends one frame and may be called from any thread, also after the
// handle is gone (it must then fail quietly).
class DeviceConnection {
 public:
  using Write = std::function<bool(const nlohmann::json&)>;

  // Answers the openDevice request `open` (its "id" must be an unsigned
  // integer) through `write`: the handle, or null when the open failed or
  // was malformed. The control codes of `answers` are answered with their
  // bytes in place of the driver (a scenario playing another driver build).
  static std::unique_ptr<DeviceConnection> Open(const nlohmann::json& open, const platform::kernel::CallerIdentity& caller,
                                            Write write, IoctlAnswers answers);
  // Closes the file: its outstanding requests are cancelled.
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Serves one frame of the peer. An ioctl with a usable "request" number
  // but a missing or mistyped field completes with STATUS_INVALID_PARAMETER.
  // False when the peer broke the protocol (any other op, an ioctl without
  // a usable "request"): the connection ends.
  bool Handle(const nlohmann::json& frame);

 private:
  DeviceConnection(platform::kernel::FxFileObject* file, Write write, IoctlAnswers answers);
  void SendRequest(std::uint64_t request, const nlohmann::json& frame);

  platform::kernel::FxFileObject* const file_;
  const Write write_;
  const IoctlAnswers answers_;
};

}  // namespace quill::host
