// Arbitration at an authorization layer: one table of filter sets and
// classifies with the answer each must give.
#include <gtest/gtest.h>

#include "platform/token.h"
#include "wfp_test_fixture.h"

namespace quill::platform::testing {
namespace {

// The test callouts answer by the filter's raw context.
enum Answer : std::uint64_t { kContinue, kPermit, kBlock, kPermitClear, kBlockAbsorb };

struct Spec {
  std::u16string name;
  std::uint8_t weight;
  std::uint32_t action;
  std::vector<WfpCondition> conditions = {};
  const Guid* sublayer = &kSublayer;
  std::uint64_t answer = kContinue;  // for callout filters
  std::uint32_t flags = 0;
  const Guid* callout = &kCallout;
};

struct Traffic {
  std::u16string app = u"\\device\\harddiskvolume3\\app.exe";
  bool loopback = false;
  std::optional<Sid> service;  // a group SID of the token
  std::optional<Sid> package;
};

struct Case {
  const char* name;
  std::vector<Spec> filters;
  Traffic traffic;
  std::uint32_t action;
  std::u16string decidedBy;  // empty: the layer's default
  bool hard = false;
  bool absorbed = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Sid kUser = Sid::Make(SECURITY_NT_AUTHORITY, {21, 1, 2, 3, 1001});
const Sid kService = Sid::Make(SECURITY_NT_AUTHORITY, {80, 1, 2, 3, 4, 5});
const Sid kOtherService = Sid::Make(SECURITY_NT_AUTHORITY, {80, 9, 9, 9, 9, 9});
const Sid kPackage = Sid::Make(15, {2, 1, 2, 3, 4, 5, 6, 7});
const std::u16string kApp = u"\\device\\harddiskvolume3\\app.exe";
const std::u16string kOther = u"\\device\\harddiskvolume3\\other.exe";

class ArbitrationTest : public EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    plain_ = Open(false);
    dynamic_ = Open(true);
    AddBase(plain_);
    ASSERT_EQ(AddCallout(dynamic_, kCallout), S_OK);
    ASSERT_EQ(AddCallout(dynamic_, kLowCallout), S_OK);
    for (const Guid* key : {&kCallout, &kLowCallout}) {
      ASSERT_EQ(Engine().RegisterCalloutHooks(*key, {[this](const WfpClassifyRequest&, const WfpClassifyFilter& f,
                                                            WfpClassifyOut& out) { Answer(f, out); },
                                                     nullptr}),
                S_OK);
    }
  }

  void Answer(const WfpClassifyFilter& f, WfpClassifyOut& out) {
    rightsSeen_.push_back(out.rights);
    if ((out.rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
    switch (f.rawContext) {
      case kPermit: out.actionType = FWP_ACTION_PERMIT; break;
      case kBlock: out.actionType = FWP_ACTION_BLOCK; break;
      case kPermitClear:
        out.actionType = FWP_ACTION_PERMIT;
        out.rights &= ~FWPS_RIGHT_ACTION_WRITE;
        break;
      case kBlockAbsorb:
        out.actionType = FWP_ACTION_BLOCK;
        out.flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
        break;
      default: break;
    }
  }

  WfpHandle plain_ = 0, dynamic_ = 0;
  std::vector<std::uint32_t> rightsSeen_;
};

TEST_P(ArbitrationTest, DecidesAsTheTableSays) {
  const Case& c = GetParam();
  std::map<std::uint64_t, std::u16string> names;
  for (const Spec& s : c.filters) {
    WfpFilter f = Filter(s.name, s.weight, s.action, s.conditions, *s.sublayer, *s.callout);
    f.rawContext = s.answer;
    f.flags = s.flags;
    names[Add(dynamic_, f)] = s.name;
  }
  TokenAccessInformationBuilder builder;
  builder.Add(TokenSidList::Groups, kUser);
  if (c.traffic.service) builder.Add(TokenSidList::Groups, *c.traffic.service);
  if (c.traffic.package) builder.SetPackage(*c.traffic.package);
  TokenAccessRecord token = builder.Build();
  WfpClassifyRequest request{kConnectV4, {}, nullptr};
  request.values.push_back({FWPM_CONDITION_ALE_APP_ID, WfpValue::Blob(AppIdBlob(c.traffic.app))});
  request.values.push_back({FWPM_CONDITION_ALE_USER_ID, WfpValue::Token(token.get())});
  request.values.push_back({FWPM_CONDITION_FLAGS, WfpValue::Uint32(c.traffic.loopback ? FWP_CONDITION_FLAG_IS_LOOPBACK : 0)});
  if (c.traffic.package) {
    auto bytes = c.traffic.package->Bytes();
    request.values.push_back({FWPM_CONDITION_ALE_PACKAGE_ID, WfpValue::SidBytes({bytes.begin(), bytes.end()})});
  }

  const WfpClassifyResult result = Engine().Classify(request);

  EXPECT_EQ(result.actionType, c.action);
  EXPECT_EQ(result.filterId == 0 ? std::u16string() : names[result.filterId], c.decidedBy);
  EXPECT_EQ(result.writeRightCleared, c.hard);
  EXPECT_EQ(result.absorbed, c.absorbed);
  // A callout below a hard permit sees the write right cleared.
  if (c.hard && c.action == FWP_ACTION_PERMIT && rightsSeen_.size() > 1) {
    EXPECT_EQ(rightsSeen_.back() & FWPS_RIGHT_ACTION_WRITE, 0u);
  }
}

const WfpCondition kLoopbackSet = Loopback(FwpMatchType::FlagsAllSet);
const WfpCondition kLoopbackClear = Loopback(FwpMatchType::FlagsNoneSet);
Traffic App() { return {}; }
Traffic Loop() { return {kApp, true, {}, {}}; }
Traffic OtherApp() { return {kOther, false, {}, {}}; }
Traffic AsService(const Sid& s) { return {kApp, false, s, {}}; }
Traffic InPackage() { return {kApp, false, {}, kPackage}; }

INSTANTIATE_TEST_SUITE_P(
    Table, ArbitrationTest,
    ::testing::Values(
        Case{"NoFilterPermits", {}, App(), FWP_ACTION_PERMIT, u""},
        Case{"HigherWeightBlockWins",
             {{u"permit", 8, FWP_ACTION_PERMIT}, {u"block", 10, FWP_ACTION_BLOCK}}, App(), FWP_ACTION_BLOCK, u"block", true},
        Case{"HigherWeightPermitWinsInsideSublayer",
             {{u"permit", 9, FWP_ACTION_PERMIT}, {u"block", 8, FWP_ACTION_BLOCK}}, App(), FWP_ACTION_PERMIT, u"permit"},
        Case{"OtherAppIdIsSkipped",
             {{u"block app", 10, FWP_ACTION_BLOCK, {AppIdIs(kApp)}}, {u"permit", 8, FWP_ACTION_PERMIT}},
             OtherApp(), FWP_ACTION_PERMIT, u"permit"},
        Case{"SameFieldConditionsAreAlternatives",
             {{u"block either", 10, FWP_ACTION_BLOCK, {AppIdIs(kOther), AppIdIs(kApp)}}}, App(), FWP_ACTION_BLOCK,
              u"block either", true},
        Case{"LoopbackPermitAboveAsk",
             {{u"loopback", 11, FWP_ACTION_PERMIT, {kLoopbackSet}}, {u"ask", 8, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kSublayer, kBlockAbsorb}},
             Loop(), FWP_ACTION_PERMIT, u"loopback"},
        Case{"AskCalloutHoldsNonLoopback",
             {{u"loopback", 11, FWP_ACTION_PERMIT, {kLoopbackSet}}, {u"ask", 8, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kSublayer, kBlockAbsorb}},
             App(), FWP_ACTION_BLOCK, u"ask", false, true},
        Case{"EmergencyStopSparesLoopback",
             {{u"stop", 10, FWP_ACTION_BLOCK, {kLoopbackClear}}}, Loop(), FWP_ACTION_PERMIT, u""},
        Case{"EmergencyStopBlocksOther",
             {{u"stop", 10, FWP_ACTION_BLOCK, {kLoopbackClear}}}, App(), FWP_ACTION_BLOCK, u"stop", true},
        Case{"UserConditionMatchesTokenGroup",
             {{u"service block", 10, FWP_ACTION_BLOCK, {AppIdIs(kApp), UserIs(kService)}}}, AsService(kService),
             FWP_ACTION_BLOCK, u"service block", true},
        Case{"UserConditionSkipsOtherToken",
             {{u"service block", 10, FWP_ACTION_BLOCK, {AppIdIs(kApp), UserIs(kService)}}}, AsService(kOtherService),
             FWP_ACTION_PERMIT, u""},
        Case{"PackageConditionMatches",
             {{u"package block", 10, FWP_ACTION_BLOCK, {PackageIs(kPackage)}}}, InPackage(), FWP_ACTION_BLOCK,
              u"package block", true},
        Case{"PackageConditionNeedsPackage",
             {{u"package block", 10, FWP_ACTION_BLOCK, {PackageIs(kPackage)}}}, App(), FWP_ACTION_PERMIT, u""},
        Case{"CalloutContinueGoesOn",
             {{u"rule", 10, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kSublayer, kContinue}, {u"block", 8, FWP_ACTION_BLOCK}},
             App(), FWP_ACTION_BLOCK, u"block", true},
        Case{"CalloutPermitDecidesSublayer",
             {{u"rule", 9, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kSublayer, kPermit}, {u"block", 8, FWP_ACTION_BLOCK}},
             App(), FWP_ACTION_PERMIT, u"rule"},
        Case{"SoftPermitLosesToLowerSublayerBlock",
             {{u"permit", 9, FWP_ACTION_PERMIT}, {u"low block", 15, FWP_ACTION_BLOCK, {}, &kLowSublayer}},
             App(), FWP_ACTION_BLOCK, u"low block", true},
        Case{"ClearActionRightPermitIsFinal",
             {{u"hard permit", 9, FWP_ACTION_PERMIT, {}, &kSublayer, kContinue, FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT},
              {u"low block", 15, FWP_ACTION_BLOCK, {}, &kLowSublayer}},
             App(), FWP_ACTION_PERMIT, u"hard permit", true},
        Case{"CalloutClearingTheRightIsFinal",
             {{u"rule", 9, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kSublayer, kPermitClear},
              {u"low rule", 9, FWP_ACTION_CALLOUT_UNKNOWN, {}, &kLowSublayer, kBlock, 0, &kLowCallout}},
             App(), FWP_ACTION_PERMIT, u"rule", true},
        Case{"DisabledFilterIsSkipped",
             {{u"off", 10, FWP_ACTION_BLOCK, {}, &kSublayer, kContinue, FWPM_FILTER_FLAG_DISABLED}}, App(),
             FWP_ACTION_PERMIT, u""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, UnregisteredCalloutBlocksUnlessTheFilterPermits) {
  WfpHandle session = Open(true);
  AddBase(Open(false));
  ASSERT_EQ(AddCallout(session, kCallout), S_OK);
  WfpFilter inspect = Filter(u"inspect", 12, FWP_ACTION_CALLOUT_INSPECTION);
  const std::uint64_t inspectId = Add(session, inspect);
  WfpClassifyRequest request{kConnectV4, {}, nullptr};
  EXPECT_EQ(Engine().Classify(request).filterId, 0u) << "an unregistered inspection callout is skipped";
  WfpFilter lenient = Filter(u"lenient", 10, FWP_ACTION_CALLOUT_UNKNOWN);
  lenient.flags = FWPM_FILTER_FLAG_PERMIT_IF_CALLOUT_UNREGISTERED;
  const std::uint64_t lenientId = Add(session, lenient);
  EXPECT_EQ(Engine().Classify(request).actionType, FWP_ACTION_PERMIT);
  ASSERT_EQ(Engine().DeleteFilterById(session, lenientId), S_OK);
  Add(session, Filter(u"strict", 10, FWP_ACTION_CALLOUT_UNKNOWN));
  EXPECT_EQ(Engine().Classify(request).actionType, FWP_ACTION_BLOCK);
  EXPECT_NE(inspectId, 0u);
}

TEST(SecurityDescriptorTest, DenyEntriesComeFirstAndMalformedBytesMatchNothing) {
  const Sid group = Sid::Make(SECURITY_NT_AUTHORITY, {32, 545});
  const ExplicitAccessEntry entries[] = {{AccessMode::Grant, 1, kUser}, {AccessMode::Deny, 1, group}};
  const auto descriptor = BuildSelfRelativeSecurityDescriptor(entries);
  const SidView user = kUser.View(), member = group.View();
  EXPECT_EQ(AccessCheckSecurityDescriptor(descriptor, std::vector<SidView>{user}, 1), true);
  EXPECT_EQ(AccessCheckSecurityDescriptor(descriptor, std::vector<SidView>{user, member}, 1), false);
  EXPECT_EQ(AccessCheckSecurityDescriptor(descriptor, std::vector<SidView>{member}, 1), false);
  auto broken = descriptor;
  broken[16] = 0xF0;  // DACL offset past the end
  EXPECT_EQ(AccessCheckSecurityDescriptor(broken, std::vector<SidView>{user}, 1), std::nullopt);
  EXPECT_EQ(AccessCheckSecurityDescriptor(std::vector<std::uint8_t>(descriptor.begin(), descriptor.begin() + 30),
                                          std::vector<SidView>{user}, 1),
            std::nullopt);
}

}  // namespace
}  // namespace quill::platform::testing
