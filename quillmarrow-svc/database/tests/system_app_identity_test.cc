#include "database/system_app_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace quill {
namespace {

TEST(IsSystemAppIdentity, MatchesTheSystemKindOrPathExactly) {
  const struct {
    std::string identityKind;
    std::u16string path;
    bool expected;
  } cases[] = {
      {"system", u"C:\\x.exe", true}, {"path", u"SYSTEM", true},   {"System", u"", false},
      {"path", u"System", false},     {"", u"C:\\SYSTEM", false}, {"systems", u"SYSTEM ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identityKind);
    AppMetadataRecord record;
    record.identityKind = c.identityKind;
    record.path = c.path;
    EXPECT_EQ(IsSystemAppIdentity(record), c.expected);
  }
}

}  // namespace
}  // namespace quill
