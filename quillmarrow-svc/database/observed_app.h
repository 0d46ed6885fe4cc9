// One application seen by the driver (or, for listening programs, by the
// connection list), as handed to AppDb::UpsertApps, which fills the two ids.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct ObservedApp {
  std::uint32_t driverAppId = 0;  // the driver's application id; not stored
  std::int64_t appId = 0;         // database id, 0 until registered
  std::int64_t appIdentityId = 0; // identity id, 0 until registered
  std::u16string devicePath;      // image path as the driver reports it
  std::u16string path;            // Win32 drive-letter form; empty when it has none
  std::u16string sid;             // the reported SID; empty when none
};

}  // namespace quill
