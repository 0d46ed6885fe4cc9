// The signed-in user's locale: GetUserDefaultLocaleName and
// GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTTIME).
//
// Simulated: the locale name comes from the environment variable
// QUILL_USER_LOCALE (a tag such as "en-US"), else from LANG ("de_DE.UTF-8"
// gives "de-DE"); "C" and "POSIX" are read as "en-US". The short time
// format comes from QUILL_USER_SHORT_TIME (such as "HH:mm"), else it is
// "h:mm tt" for en-US and "HH:mm" for every other locale.
#pragma once

#include <optional>
#include <string>

namespace quill::platform {

// Nothing when no name can be worked out (LOCALE_NAME_MAX_LENGTH is 85
// units with the terminator: longer names fail as the call would).
std::optional<std::u16string> GetUserDefaultLocaleName();
std::optional<std::u16string> GetUserShortTimeFormat();

}  // namespace quill::platform
