// One TCP endpoint row: a listening socket or live connection of the live
// connection list, or a recent contact read from the connection history.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct ServiceContact {
  std::int32_t family = 0;  // 4 or 6
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;  // 0 for listening sockets and contacts
  std::uint32_t scopeId = 0;     // of a local IPv6 address
  std::uint32_t processId = 0;   // 0 for contacts
  std::string localAddress;
  std::string remoteAddress;  // empty for listening sockets
  std::string appName;
  std::string appPath;
  // The owning service's SID, else the owning process's user SID; never
  // sent to a client.
  std::u16string ownerSid;
  std::int64_t appId = 0;          // 0 when unknown
  std::int64_t appIdentityId = 0;  // 0 when unknown
  std::int64_t lastSeen = 0;       // 0 for live rows
  bool loopback = false;
  std::string state;  // "listening", "connected" or "observed"
};

}  // namespace quill
