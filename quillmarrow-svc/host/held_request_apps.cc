#include "host/held_request_apps.h"

#include <string>
#include <unordered_set>

#include "platform/text.h"

namespace quill {

std::vector<AppMetadataRecord> ApplicationsOfRequests(AppDb& database, std::span<const AppFwRequest> requests) {
  std::vector<std::u16string> paths;
  std::unordered_set<std::u16string> seen;
  for (const AppFwRequest& request : requests) {
    if (!request.imagePath.empty() && seen.insert(platform::ToUpper(request.imagePath)).second) {
      paths.push_back(request.imagePath);
    }
  }
  return database.GetAppMetadataByPaths(paths);
}

}  // namespace quill
