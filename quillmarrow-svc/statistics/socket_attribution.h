// Who owns a TCP socket: the process behind a table row, the row's owner
// module, a service's SID and the service account behind a SID. Each
// routine fails soft: empty texts or no value, never an exception (other
// than for memory). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_control.h"
#include "platform/tcp_tables.h"

namespace quill {

struct ProcessOwner {
  std::u16string imageName;  // file-name part of imagePath
  std::u16string imagePath;
  std::u16string userSid;  // S-1-... of the process token's user
};

struct TcpOwnerModule {
  std::u16string moduleName;
  std::u16string modulePath;
  std::u16string sid;  // never filled by the owner-module query
};

// The text form of the SID at `sid`; empty for null or an invalid SID.
std::u16string SidToString(const std::uint8_t* sid);

// Opens the process for limited query: its image path and name and its
// token's user. Whatever cannot be read stays empty.
ProcessOwner QueryProcessOwner(std::uint32_t processId);

// The owner module of a table row; all texts empty when the query fails or
// names a size outside 16 bytes .. 1 MiB.
TcpOwnerModule GetTcpOwnerModule(const platform::TcpRowOwnerModule& row);
TcpOwnerModule GetTcpOwnerModule(const platform::Tcp6RowOwnerModule& row);

// The SID text of "NT SERVICE\<serviceName>" when `manager` is open, the
// name is not empty and the service opens for status queries.
std::optional<std::u16string> LookupServiceSid(const platform::ServiceHandle& manager,
                                               std::u16string_view serviceName);

// The account name of `sidText` when its domain is "NT SERVICE".
std::optional<std::u16string> LookupServiceAccountName(std::u16string_view sidText);

}  // namespace quill
