#include "common/account_names.h"

#include "platform/account_lookup.h"
#include "platform/sid.h"

namespace quill {

std::u16string LookupAccountNameForSid(std::u16string_view sidText) {
  if (sidText.empty()) return {};
  const auto sid = platform::Sid::FromText(sidText);
  if (!sid) return {};
  // The first call only asks for the sizes the two texts need.
  std::uint32_t nameLength = 0;
  std::uint32_t domainLength = 0;
  platform::SidNameUse use{};
  if (platform::LookupAccountSid(*sid, nullptr, &nameLength, nullptr, &domainLength, &use) !=
          platform::ERROR_INSUFFICIENT_BUFFER ||
      nameLength == 0) {
    return {};
  }
  std::u16string name(nameLength, u'\0');
  std::u16string domain(domainLength, u'\0');
  if (platform::LookupAccountSid(*sid, name.data(), &nameLength, domainLength == 0 ? nullptr : domain.data(),
                                 &domainLength, &use) != platform::ERROR_SUCCESS) {
    return {};
  }
  name.resize(nameLength);
  domain.resize(domainLength);
  if (domain.empty()) return name;
  return domain + u'\\' + name;
}

}  // namespace quill
