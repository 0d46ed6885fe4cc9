#include "platform/locale.h"

#include "platform/environment.h"

namespace quill::platform {

namespace {

constexpr std::size_t kLocaleNameMaxLength = 85;

std::optional<std::u16string> FromLang() {
  std::optional<std::u16string> lang = GetEnvironmentVariable(u"LANG");
  if (!lang || lang->empty() || *lang == u"C" || *lang == u"POSIX" || lang->starts_with(u"C.")) return u"en-US";
  std::u16string name = lang->substr(0, lang->find_first_of(u".@"));
  for (char16_t& c : name) {
    if (c == u'_') c = u'-';
  }
  return name;
}

}  // namespace

std::optional<std::u16string> GetUserDefaultLocaleName() {
  std::optional<std::u16string> name = GetEnvironmentVariable(u"QUILL_USER_LOCALE");
  if (!name) name = FromLang();
  if (!name || name->empty() || name->size() >= kLocaleNameMaxLength) return std::nullopt;
  return name;
}

std::optional<std::u16string> GetUserShortTimeFormat() {
  if (std::optional<std::u16string> format = GetEnvironmentVariable(u"QUILL_USER_SHORT_TIME")) {
    if (format->empty()) return std::nullopt;
    return format;
  }
  std::optional<std::u16string> name = GetUserDefaultLocaleName();
  if (!name) return std::nullopt;
  return *name == u"en-US" ? std::u16string(u"h:mm tt") : std::u16string(u"HH:mm");
}

}  // namespace quill::platform
