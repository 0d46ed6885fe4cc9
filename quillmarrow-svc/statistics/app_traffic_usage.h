// One application identity's traffic in a statistics report.
#pragma once

#include <cstdint>
#include <string>

#include "database/app_metadata_record.h"

namespace quill {

struct AppTrafficUsage {
  std::int64_t appIdentityId = 0;
  std::u16string label;     // the path the report shows; may be empty
  AppMetadataRecord app;    // the identity's representative application
  std::uint64_t receivedBytes = 0;  // saturating
  std::uint64_t sentBytes = 0;      // saturating
};

}  // namespace quill
