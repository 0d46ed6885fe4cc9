// Object security of kernel devices: the discretionary ACL of an SDDL text
// ("D:P(A;;GA;;;SY)(A;;GA;;;BA)") and the access check an open goes through.
// Only DACL parts are read; SID aliases SY, BA, BU, AU, WD, LS, NS and
// literal "S-1-..." SIDs; rights GA, GR, GW, GX, FA, FR, FW or a 0x number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_io_codes.h"

namespace quill::platform::kernel {

struct SecurityDescriptor {
  struct Ace {
    bool allow = true;
    std::uint32_t mask = 0;  // generic rights mapped to file rights
    std::string sid;         // "S-1-5-18"
  };
  bool protectedDacl = false;
  std::vector<Ace> dacl;
};

// Who opens: the token's user and group SIDs as text.
struct CallerIdentity {
  std::vector<std::string> sids;
  static CallerIdentity LocalSystem();       // S-1-5-18 and Administrators
  static CallerIdentity StandardUser();      // a user SID, Users, Authenticated Users
};

std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl);

// Maps generic bits of `desired` to file rights; the granted rights, or none
// when a right is denied or not granted by any entry.
std::optional<std::uint32_t> AccessCheck(const SecurityDescriptor& descriptor, const CallerIdentity& caller,
                                         std::uint32_t desired);

}  // namespace quill::platform::kernel
