#pragma once

// Account names of SIDs for replies, looked up on the local system on every
// call; any thread.

#include <string>
#include <string_view>

namespace quill {

// "DOMAIN\name" for a SID in text form, or the name alone for an account
// without a domain. Empty for an empty or malformed text and for a SID the
// system has no account for.
std::u16string LookupAccountNameForSid(std::u16string_view sidText);

}  // namespace quill
