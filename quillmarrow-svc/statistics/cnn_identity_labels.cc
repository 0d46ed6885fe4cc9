#include "statistics/cnn_identity_labels.h"

#include <fmt/format.h>

#include "common/text_conversion.h"

namespace quill {

std::string CnnIdentityAppLabel(const AppIdentityMembers& members, std::int64_t appIdentityId) {
  const auto member = members.find(appIdentityId);
  if (member != members.end()) return AppDisplayName(member->second);
  if (appIdentityId <= 0) return "Unknown";
  return fmt::format("App {}", appIdentityId);
}

std::string CnnIdentityUserLabel(const AccountNamesBySid& userNames, const std::u16string& userSid) {
  const auto name = userNames.find(userSid);
  if (name != userNames.end() && !name->second.empty()) return name->second;
  return WideToUtf8(userSid);
}

}  // namespace quill
