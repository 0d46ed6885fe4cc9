#include "common/account_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/account_lookup.h"

namespace quill {
namespace {

TEST(LookupAccountNameForSid, NamesAccountsOfTheMachinesTable) {
  const struct {
    std::u16string_view sid;
    std::u16string expected;
  } cases[] = {
      {u"S-1-5-18", u"NT AUTHORITY\\SYSTEM"},
      {u"s-1-5-19", u"NT AUTHORITY\\LOCAL SERVICE"},
      {u"S-1-5-32-544", u"BUILTIN\\Administrators"},
      {u"S-1-1-0", u"Everyone"},  // no domain
      {u"S-1-5-21-1000-1000-1000-65534", platform::ComputerName() + u"\\nobody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sid.begin(), c.sid.end()));
    EXPECT_EQ(LookupAccountNameForSid(c.sid), c.expected);
  }
}

TEST(LookupAccountNameForSid, EmptyForNoTextBadTextAndUnknownAccounts) {
  for (const std::u16string_view sid : {u"", u"S-1-", u"S-1-5-18 ", u"SYSTEM", u"S-2-5-18", u"S-1-5-21-1-2-3-4"}) {
    SCOPED_TRACE(std::string(sid.begin(), sid.end()));
    EXPECT_EQ(LookupAccountNameForSid(sid), u"");
  }
}

}  // namespace
}  // namespace quill
