// NetAPI's server and workstation queries: NetServerGetInfo at levels 100
// and 101, NetWkstaGetInfo at level 100, NetApiBufferFree. The buffer
// holds the record and its texts in one block that the caller frees.
//
// Simulated: the machine's local network answers (in-process when a test
// installed one, else quillhost's in a process of the machine; outside both
// ERROR_BAD_NETPATH). The server is "\\a.b.c.d"; a device answers while its
// port 445 is open. A call runs as the thread's credential: anonymous (a null
// session) while the thread impersonates the anonymous token
// (thread_impersonation.h), else the process's account (LocalSystem as the
// machine account). A device that serves only authenticated callers refuses
// an anonymous one with ERROR_ACCESS_DENIED. The network records each call
// with its credential. Any thread.
#pragma once

#include <cstdint>

#include "platform/socket_codes.h"
#include "platform/status.h"

namespace quill::platform {

struct ServerInfo100 {
  std::uint32_t sv100_platform_id = 0;
  char16_t* sv100_name = nullptr;
};

struct ServerInfo101 {
  std::uint32_t sv101_platform_id = 0;
  char16_t* sv101_name = nullptr;
  std::uint32_t sv101_version_major = 0;
  std::uint32_t sv101_version_minor = 0;
  std::uint32_t sv101_type = 0;
  char16_t* sv101_comment = nullptr;
};

struct WkstaInfo100 {
  std::uint32_t wki100_platform_id = 0;
  char16_t* wki100_computername = nullptr;
  char16_t* wki100_langroup = nullptr;
  std::uint32_t wki100_ver_major = 0;
  std::uint32_t wki100_ver_minor = 0;
};

// NERR_Success with *buffer set, or ERROR_INVALID_LEVEL, ERROR_BAD_NETPATH,
// ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER (null buffer) with *buffer
// null.
std::uint32_t NetServerGetInfo(const char16_t* serverName, std::uint32_t level, std::uint8_t** buffer);
std::uint32_t NetWkstaGetInfo(const char16_t* serverName, std::uint32_t level, std::uint8_t** buffer);
std::uint32_t NetApiBufferFree(void* buffer);

}  // namespace quill::platform
