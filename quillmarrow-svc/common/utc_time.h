// The platform's system time as UTC calendar fields, for time stamps in
// file names (a test clock moves them too). Stateless; any thread.
#pragma once

namespace quill {

struct UtcTime {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  long hours = 0;
  long minutes = 0;
  long seconds = 0;
};

UtcTime CurrentUtcTime();

}  // namespace quill
