// The executable images of the installed Win32 services, each mapped to the
// display name of the one own-process service that runs it (empty when no
// single service can be credited), so that a plain executable shows the
// service it is. Refreshed at most once a minute. Not thread-safe: the
// metadata resolver uses it under its resolve lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/app_metadata_record.h"

namespace quill {

// A leading "\\?\" removed, "/" as "\", lower-cased; empty for empty input.
std::u16string NormalizeImagePath(std::u16string_view path);

// The absolute ".exe" image a service command line names (quoted, or
// unquoted without spaces after expansion); empty otherwise.
std::u16string ImagePathFromServiceCommandLine(std::u16string_view binaryPathName);

struct ImagePathHash {
  std::size_t operator()(const std::u16string& path) const noexcept;  // FNV-1a over the UTF-16 bytes
};
using ServiceImageMap = std::unordered_map<std::u16string, std::string, ImagePathHash>;

// Blanks every image an unquoted command line could name.
void AddUnquotedServiceImage(ServiceImageMap& images, std::u16string_view binaryPathName);

class ServiceImageCatalog {
 public:
  // Enumerates the services again unless the last enumeration was less than
  // 60 seconds ago; returns whether the catalog may be used.
  bool Refresh();
  // For a plain executable ("none" SID type, "win32" or "service-scm"
  // source): its service name and the source that goes with it.
  void Apply(AppMetadataRecord& record) const;

  std::int64_t Generation() const { return generation_; }
  bool Loaded() const { return loaded_; }
  std::size_t ImageCount() const { return images_.size(); }

 private:
  bool Enumerate(ServiceImageMap& images);

  ServiceImageMap images_;
  std::chrono::steady_clock::time_point nextRefresh_{};
  std::int64_t generation_ = 0;
  bool loaded_ = false;
};

}  // namespace quill
