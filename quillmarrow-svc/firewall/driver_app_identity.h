// One application identity as the driver numbers it.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct DriverAppIdentity {
  std::uint32_t appId = 0;          // the driver's application id
  std::int64_t appDbId = 0;         // database application id; 0 until registered
  std::int64_t appIdentityDbId = 0; // database identity id; 0 until registered
  std::u16string devicePath;        // image path as the driver reports it
  std::u16string dosPath;           // drive-letter form; devicePath when no drive matches
  std::u16string identitySid;       // service or package SID text; empty for a path identity
};

}  // namespace quill
