// For tests: runs with the machine's time zone set to an IANA zone name
// ("Europe/Berlin"), restoring the previous one after. The real clock's
// local-time conversion then uses that zone. Not thread-safe: no other thread
// may convert local times meanwhile.
#pragma once

#include <optional>
#include <string>

namespace quill::platform {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quill::platform
