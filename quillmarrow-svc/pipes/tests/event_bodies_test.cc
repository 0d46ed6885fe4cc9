#include "pipes/event_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

TEST(EventBodiesTest, StateChangedBodyHasItsMembersInOrderWithoutWhiteSpace) {
  struct Case {
    const char* domain;
    std::uint64_t revision;
    std::vector<std::string> keys;
    const char* body;
  };
  const Case cases[] = {
      {"settings", 1, {"discardStorage"}, R"({"domain":"settings","revision":1,"keys":["discardStorage"]})"},
      {"apps", 2, {"metadata", "list", "firewall"}, R"({"domain":"apps","revision":2,"keys":["metadata","list","firewall"]})"},
      {"apps", 18446744073709551615u, {}, R"({"domain":"apps","revision":18446744073709551615,"keys":[]})"},
      {"do\"main", 3, {"k\"ey", "a\\b\n"}, R"({"domain":"do\"main","revision":3,"keys":["k\"ey","a\\b\n"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(StateChangedBody(c.domain, c.revision, c.keys), c.body);
  }
}

TEST(EventBodiesTest, AppsMetadataChangedBodyKeepsTheIdsInOrder) {
  const std::vector<std::int64_t> ids{7, 3};
  EXPECT_EQ(AppsMetadataChangedBody(ids, 1), R"({"changedAppIds":[7,3],"metadataRevision":1})");
  const std::vector<std::int64_t> extremes{-9223372036854775807 - 1, 0, 9223372036854775807};
  EXPECT_EQ(AppsMetadataChangedBody(extremes, 12),
            R"({"changedAppIds":[-9223372036854775808,0,9223372036854775807],"metadataRevision":12})");
  EXPECT_EQ(AppsMetadataChangedBody({}, 4), R"({"changedAppIds":[],"metadataRevision":4})");
}

}  // namespace
}  // namespace quill
