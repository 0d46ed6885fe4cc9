// Identity conditions of rule filters and their comparison.
#include "firewall/wfp_identity_conditions.h"

#include <gtest/gtest.h>

#include "platform/security_descriptor.h"
#include "platform/sid.h"
#include "platform/test_machine.h"
#include "platform/wfp_app_id.h"
#include "thrown_error.h"

namespace quill {
namespace {

namespace p = platform;

std::vector<std::uint8_t> SidBytes(std::u16string_view text) { return *SidTextToBytes(text); }

TEST(WfpIdentityConditionsTest, ValuesCompareByTypeAndContent) {
  const std::vector<std::uint8_t> sid = SidBytes(u"S-1-5-80-1-2-3-4-5");
  struct Case {
    const char* label;
    p::WfpValue a;
    p::WfpValue b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same uint8", p::WfpValue::Uint8(9), p::WfpValue::Uint8(9), true},
      {"other uint32", p::WfpValue::Uint32(1), p::WfpValue::Uint32(2), false},
      {"uint8 against uint32", p::WfpValue::Uint8(1), p::WfpValue::Uint32(1), false},
      {"uint64 never", p::WfpValue::Uint64(5), p::WfpValue::Uint64(5), false},
      {"same blob", p::WfpValue::Blob({1, 2}), p::WfpValue::Blob({1, 2}), true},
      {"longer blob", p::WfpValue::Blob({1, 2}), p::WfpValue::Blob({1, 2, 0}), false},
      {"absent blobs", p::WfpValue::Blob({}), p::WfpValue::Blob({}), true},
      {"same descriptor", p::WfpValue::Descriptor({7}), p::WfpValue::Descriptor({7}), true},
      {"blob against descriptor", p::WfpValue::Blob({7}), p::WfpValue::Descriptor({7}), false},
      {"same SID", p::WfpValue::SidBytes(sid), p::WfpValue::SidBytes(sid), true},
      {"other SID", p::WfpValue::SidBytes(sid), p::WfpValue::SidBytes(SidBytes(u"S-1-5-18")), false},
      {"absent SIDs", p::WfpValue::SidBytes({}), p::WfpValue::SidBytes({}), true},
      {"one SID absent", p::WfpValue::SidBytes(sid), p::WfpValue::SidBytes({}), false},
      {"invalid SID bytes", p::WfpValue::SidBytes({2, 0, 0, 0, 0, 0, 0, 5}),
       p::WfpValue::SidBytes({2, 0, 0, 0, 0, 0, 0, 5}), false},
      {"empty values", p::WfpValue{}, p::WfpValue{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionValuesEqual(c.a, c.b), c.equal) << c.label;
}

TEST(WfpIdentityConditionsTest, ConditionsCompareInOrder) {
  const std::vector<p::WfpCondition> identity =
      IdentityConditions({1, 0}, std::nullopt, SidBytes(u"S-1-15-2-1-2-3-4-5-6-7"));
  std::vector<p::WfpCondition> reversed(identity.rbegin(), identity.rend());
  std::vector<p::WfpCondition> otherMatch = identity;
  otherMatch[0].matchType = p::FwpMatchType::NotEqual;
  EXPECT_TRUE(ConditionsEqual(identity, identity));
  EXPECT_FALSE(ConditionsEqual(identity, reversed));
  EXPECT_FALSE(ConditionsEqual(identity, otherMatch));
  EXPECT_FALSE(ConditionsEqual(identity, std::span(identity).first(1)));
}

TEST(WfpIdentityConditionsTest, ScopeFollowsTheSids) {
  struct Case {
    std::u16string userSid;
    std::u16string packageSid;
    IdentityScope scope;
  };
  const std::vector<Case> cases = {
      {u"", u"", IdentityScope::Path},
      {u"", u"S-1-15-2-1-2-3-4-5-6-7", IdentityScope::Package},
      {u"S-1-5-80-1-2-3-4-5", u"", IdentityScope::Service},
      {u"S-1-5-18", u"", IdentityScope::Unresolved},
      {u"S-1-5-80-1-2-3-4", u"", IdentityScope::Unresolved},
      {u"S-1-5-80-1-2-3-4-5-6", u"", IdentityScope::Unresolved},
      {u"S-1-5-81-1-2-3-4-5", u"", IdentityScope::Unresolved},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RuleIdentityScope(c.userSid, c.packageSid), c.scope) << std::string(c.userSid.begin(), c.userSid.end());
}

TEST(WfpIdentityConditionsTest, UserDescriptorGrantsMatchToTheSidAlone) {
  const std::vector<std::uint8_t> descriptor = *BuildUserMatchDescriptor(u"S-1-5-80-1-2-3-4-5");
  const p::Sid service = *p::Sid::FromText(u"S-1-5-80-1-2-3-4-5");
  const p::SidView serviceView = service.View();
  const p::SidView systemView = p::LocalSystemSid().View();
  EXPECT_EQ(p::AccessCheckSecurityDescriptor(descriptor, {&serviceView, 1}, p::FWP_ACTRL_MATCH_FILTER), true);
  EXPECT_EQ(p::AccessCheckSecurityDescriptor(descriptor, {&systemView, 1}, p::FWP_ACTRL_MATCH_FILTER), false);
  EXPECT_FALSE(BuildUserMatchDescriptor(u"").has_value());
  EXPECT_FALSE(SidTextToBytes(u"").has_value());
  const p::HresultError error = testing::ThrownError([] { SidTextToBytes(u"S-1-x"); });
  EXPECT_EQ(error.code(), p::HresultFromWin32(p::ERROR_INVALID_SID));
}

TEST(WfpIdentityConditionsTest, AppIdBlobIsTheEnginesIdOfAnExistingFile) {
  p::TestMachine machine;
  machine.MakeFolder(u"C:\\Apps");
  machine.WriteFile(u"C:\\Apps\\App.exe", "MZ");
  std::vector<std::uint8_t> expected;
  ASSERT_EQ(p::GetAppIdFromFileName(u"C:\\Apps\\App.exe", expected), p::S_OK);
  EXPECT_EQ(BuildAppIdBlob(u"C:\\Apps\\App.exe"), expected);

  const p::HresultError empty = testing::ThrownError([] { BuildAppIdBlob(u""); });
  EXPECT_EQ(empty.code(), p::E_INVALIDARG);
  EXPECT_EQ(empty.message(), u"App path is required to create a filter");
  const p::HresultError missing = testing::ThrownError([] { BuildAppIdBlob(u"C:\\Apps\\missing.exe"); });
  EXPECT_EQ(missing.code(), p::HresultFromWin32(p::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.message(), u"Failed to build WFP app id blob from file name");
}

}  // namespace
}  // namespace quill
