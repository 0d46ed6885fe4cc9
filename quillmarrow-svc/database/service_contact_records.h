// TCP endpoint rows of the security overview: one row of the live
// connection list or of the recent-contact history, and the history as the
// stored-contact reader returns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Recent inbound contacts to this computer's TCP services.
struct ObservedConnections {
  std::vector<ServiceContact> rows;  // newest first, at most kMaxRows
  std::int64_t total = 0;            // distinct contacts known; may exceed rows
  std::int64_t since = 0;            // Unix seconds: start of the window
  std::int64_t checkedAt = 0;        // Unix seconds: when the stored ones were read

  static constexpr std::size_t kMaxRows = 1024;
};

}  // namespace quill
