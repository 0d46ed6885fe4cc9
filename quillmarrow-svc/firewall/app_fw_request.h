// One held connection as the service reads it from the driver's ask batch,
// and the identity it belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// How the driver identifies the program of a held connection (what the
// database stores as container kind). Not IdentityScope, which numbers the
// same cases differently for filters.
enum class RequestIdentityKind : std::uint32_t {
  Path = 0,     // no container
  Package = 1,  // an app-container package SID
  Service = 2,  // exactly one service SID
};

struct AppFwRequest {
  std::int64_t appId = 0;          // database ids; 0 as read from the driver
  std::int64_t appIdentityId = 0;
  std::uint64_t requestId = 0;     // answered once with a verdict
  std::uint32_t direction = 0;     // 1 outbound, 0 inbound
  std::uint32_t protocol = 0;
  std::uint32_t ipVersion = 0;     // 4 or 6
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  std::u16string localAddress;     // empty unless ipVersion is 4 or 6
  std::u16string remoteAddress;
  std::uint32_t processId = 0;
  std::u16string imagePath;        // drive-letter form; never empty when read from the driver
  std::u16string userSid;          // may be empty
  RequestIdentityKind identityKind = RequestIdentityKind::Path;
  std::u16string packageSid;       // non-empty exactly for Package
  std::vector<std::u16string> serviceSids;  // exactly one for Service, else empty
};

// The SID that names the request's identity: the package SID, the one
// service SID, or empty for a path identity.
inline std::u16string RequestIdentitySid(const AppFwRequest& request) {
  switch (request.identityKind) {
    case RequestIdentityKind::Package:
      return request.packageSid;
    case RequestIdentityKind::Service:
      return request.serviceSids.empty() ? std::u16string() : request.serviceSids.front();
    case RequestIdentityKind::Path:
      break;
  }
  return {};
}

}  // namespace quill
