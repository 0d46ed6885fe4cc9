// What the live connection list asks the machine about a socket's owner,
// behind an interface so that tests can script the answers. One object
// serves one list: the platform's holds one service manager connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_control.h"
#include "statistics/socket_attribution.h"

namespace quill {

class SocketOwnerLookup {
 public:
  virtual ~SocketOwnerLookup() = default;
  virtual ProcessOwner ProcessOwnerOf(std::uint32_t processId) = 0;
  // The SID text of the service of that name; nothing for no such service.
  virtual std::optional<std::u16string> ServiceSid(std::u16string_view serviceName) = 0;
  // The service name of an "NT SERVICE" account SID; nothing otherwise.
  virtual std::optional<std::u16string> ServiceAccountName(std::u16string_view sidText) = 0;
};

// Over the platform (socket_attribution.h). The machine's process table is
// read afresh before the first process lookup (processes started since the
// last enumeration open then; a failed read keeps the previous table). The
// service manager is opened on the first service lookup; when it cannot be,
// no service is found.
class PlatformSocketOwnerLookup final : public SocketOwnerLookup {
 public:
  ProcessOwner ProcessOwnerOf(std::uint32_t processId) override;
  std::optional<std::u16string> ServiceSid(std::u16string_view serviceName) override;
  std::optional<std::u16string> ServiceAccountName(std::u16string_view sidText) override;

 private:
  bool processesRead_ = false;
  bool managerTried_ = false;
  platform::ServiceHandle manager_;
};

}  // namespace quill
