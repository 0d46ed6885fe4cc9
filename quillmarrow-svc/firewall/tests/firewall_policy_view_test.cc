#include "firewall/firewall_policy_view.h"

#include <gtest/gtest.h>

#include "platform/own_program_drive.h"

namespace quill {
namespace {

AppMetadataRecord Record(std::u16string path, std::int64_t identity = 5) {
  AppMetadataRecord record;
  record.appIdentityId = identity;
  record.path = std::move(path);
  return record;
}

TEST(FirewallPolicyViewTest, StoredPolicyAndGrantAsJson) {
  const std::unordered_map<std::int64_t, AppIdentityFirewallPolicy> policies{{5, {5, 2, 7, 0}}};
  const std::unordered_map<std::int64_t, TemporaryGrant> grants{{5, {5, 0, 3600, 0, 3'600'000, "1h"}}};
  // Half an hour into a one-hour grant.
  const FirewallPolicyView view = ResolveFirewallPolicyView(Record(u"C:\\Apps\\a.exe"), policies, grants, 1'800'000);
  EXPECT_EQ(FirewallPolicyViewToJson(view),
            R"({"incoming":"deny","outgoing":"auto","hasRule":true,"userEditable":true,)"
            R"("temporary":true,"temporaryDuration":"1h","temporaryRemainingSeconds":1800})");
  // A part of a second left counts as a whole one; a passed expiry as none.
  EXPECT_EQ(ResolveFirewallPolicyView(Record(u"C:\\Apps\\a.exe"), policies, grants, 3'599'001)
                .temporaryRemainingSeconds, 1);
  EXPECT_EQ(ResolveFirewallPolicyView(Record(u"C:\\Apps\\a.exe"), policies, grants, 3'600'000)
                .temporaryRemainingSeconds, 0);
}

TEST(FirewallPolicyViewTest, WithoutPolicyOrGrantEverythingIsAuto) {
  EXPECT_EQ(FirewallPolicyViewToJson(ResolveFirewallPolicyView(Record(u"C:\\Apps\\a.exe"), {}, {}, 0)),
            R"({"incoming":"auto","outgoing":"auto","hasRule":false,"userEditable":true})");
}

TEST(FirewallPolicyViewTest, SystemAndTheServiceItselfAreNotManaged) {
  const std::unordered_map<std::int64_t, AppIdentityFirewallPolicy> policies{{5, {5, 2, 2, 0}}};
  AppMetadataRecord system = Record(u"C:\\Windows\\System32\\ntoskrnl.exe");
  system.identityKind = "system";
  for (const AppMetadataRecord& record : {system, Record(u"SYSTEM")}) {
    EXPECT_EQ(FirewallPolicyViewToJson(ResolveFirewallPolicyView(record, policies, {}, 0)),
              R"({"incoming":"auto","outgoing":"auto","hasRule":false,"userEditable":true})");
  }
  const platform::OwnProgramDrive drive;
  EXPECT_EQ(FirewallPolicyViewToJson(ResolveFirewallPolicyView(Record(drive.ProgramPath()), policies, {}, 0)),
            R"({"incoming":"allow","outgoing":"allow","hasRule":true,"userEditable":false})");
}

}  // namespace
}  // namespace quill
