#include "firewall/app_request_match.h"

#include <algorithm>

#include "platform/text.h"

namespace quill {
namespace {

bool IdentityMatches(const AppMetadataRecord& record, const AppFwRequest& request) {
  if (record.sidType == "service") {
    return std::any_of(request.serviceSids.begin(), request.serviceSids.end(), [&](const std::u16string& sid) {
      return platform::EqualsOrdinalIgnoreCase(sid, record.sid);
    });
  }
  if (record.sidType == "package") {
    return !request.packageSid.empty() && platform::EqualsOrdinalIgnoreCase(request.packageSid, record.sid);
  }
  if (record.sidType != "none" && !record.sid.empty()) {
    return !request.userSid.empty() && platform::EqualsOrdinalIgnoreCase(request.userSid, record.sid);
  }
  return request.serviceSids.empty() && request.packageSid.empty();
}

}  // namespace

const AppMetadataRecord* FindAppForRequest(std::span<const AppMetadataRecord> applications,
                                           const AppFwRequest& request) {
  for (const AppMetadataRecord& record : applications) {
    if (platform::EqualsOrdinalIgnoreCase(record.path, request.imagePath) && IdentityMatches(record, request)) {
      return &record;
    }
  }
  return nullptr;
}

std::int64_t RequestIdentity(std::span<const AppMetadataRecord> applications, const AppFwRequest& request) {
  const AppMetadataRecord* record = FindAppForRequest(applications, request);
  return record == nullptr ? 0 : record->appIdentityId;
}

}  // namespace quill
