#include "firewall/filter_description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "filter_catalog_fixture.h"
#include "platform/fault_injection.h"

namespace quill {
namespace {

using platform::Guid;
using testing::CatalogEngineTest;

class FilterDescriptionTest : public CatalogEngineTest {
 protected:
  FilterSnapshot Describe(std::uint64_t filterId, CacheUse caches = CacheUse::Yes) {
    return describer_.Describe(session_, filterId, caches);
  }

  FilterDescriber describer_{engine_};
};

struct OwnerCase {
  const char* name;
  std::optional<Guid> provider;
  std::u16string serviceName;  // of the provider the case adds; empty: adds none
  std::string providerName;
  std::string attribution;
  friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class FilterOwnerTest : public FilterDescriptionTest, public ::testing::WithParamInterface<OwnerCase> {};

constexpr Guid kCaseProvider{0x3C9D5E02, 0x2B3C, 0x4D4E, {0x9F, 0xA0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x01}};

TEST_P(FilterOwnerTest, AttributionFollowsTheProvider) {
  const OwnerCase& c = GetParam();
  if (!c.serviceName.empty()) AddProvider(*c.provider, u"Case provider", c.serviceName);
  const FilterSnapshot snapshot = Describe(Add(Filter(platform::FWP_ACTION_BLOCK, c.provider)));
  EXPECT_EQ(snapshot.attribution, c.attribution);
  EXPECT_EQ(snapshot.providerKey, c.provider ? platform::GuidToText(*c.provider) : "");
  EXPECT_EQ(snapshot.providerName, c.providerName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterOwnerTest,
    ::testing::Values(
        OwnerCase{"WindowsFirewall", testing::kFirewallProvider, u"", "Windows Firewall", "windowsFirewall"},
        OwnerCase{"MpssvcInAnyCase", kCaseProvider, u"mPsSVC", "Case provider", "windowsFirewall"},
        OwnerCase{"ServiceProviderWhateverItsService", QUILL_PROVIDER_KEY, u"", "Quillmarrow", "quillMarrow"},
        OwnerCase{"OtherProvider", testing::kOtherProvider, u"", "Other product", "otherProvider"},
        OwnerCase{"LookalikeService", kCaseProvider, u"mpssvc2", "Case provider", "otherProvider"},
        OwnerCase{"NoProvider", std::nullopt, u"", "", "otherProvider"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterDescriptionTest, ServiceProviderWinsOverTheFirewallServiceName) {
  // The service's provider named after Windows Firewall's service is still the service's.
  EXPECT_EQ(engine_.DeleteProviderByKey(session_, QUILL_PROVIDER_KEY), platform::S_OK);
  AddProvider(QUILL_PROVIDER_KEY, u"Quillmarrow", u"MPSSVC");
  EXPECT_EQ(Describe(Add(Filter(platform::FWP_ACTION_BLOCK, QUILL_PROVIDER_KEY))).attribution, "quillMarrow");
}

struct ActionCase {
  std::uint32_t action;
  std::string text;
  bool callsOut;
  friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.text; }
};

class FilterActionTest : public FilterDescriptionTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(FilterActionTest, ActionTypeAndCalloutKey) {
  const FilterSnapshot snapshot = Describe(Add(Filter(GetParam().action)));
  EXPECT_EQ(snapshot.actionType, GetParam().text);
  EXPECT_EQ(snapshot.calloutKey, GetParam().callsOut ? platform::GuidToText(testing::kTestCallout) : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterActionTest,
                         ::testing::Values(ActionCase{platform::FWP_ACTION_BLOCK, "block", false},
                                           ActionCase{platform::FWP_ACTION_PERMIT, "permit", false},
                                           ActionCase{platform::FWP_ACTION_CALLOUT_TERMINATING,
                                                      "calloutTerminating", true},
                                           ActionCase{platform::FWP_ACTION_CALLOUT_INSPECTION,
                                                      "calloutInspection", true},
                                           ActionCase{platform::FWP_ACTION_CALLOUT_UNKNOWN, "calloutUnknown",
                                                      true}),
                         [](const auto& info) { return info.param.text; });

TEST_F(FilterDescriptionTest, DescriptionCarriesKeysNamesAndState) {
  const std::uint64_t id = Add(Filter(platform::FWP_ACTION_BLOCK, testing::kOtherProvider, u"Block telemetry"));
  const FilterSnapshot snapshot = Describe(id);
  EXPECT_EQ(snapshot.filterId, id);
  EXPECT_EQ(snapshot.filterKey, KeyOf(id));
  EXPECT_EQ(snapshot.layerKey, platform::GuidToText(platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4));
  EXPECT_EQ(snapshot.sublayerKey, platform::GuidToText(testing::kTestSublayer));
  EXPECT_EQ(snapshot.filterName, "Block telemetry");
  EXPECT_EQ(snapshot.sublayerName, "Test sublayer");
  EXPECT_TRUE(snapshot.resolved);
  EXPECT_EQ(snapshot.status, "installed");
  EXPECT_EQ(snapshot.errorCode, 0u);
  EXPECT_EQ(describer_.Lookups(), 1u);
}

TEST_F(FilterDescriptionTest, DisabledFilter) {
  platform::WfpFilter filter = Filter(platform::FWP_ACTION_BLOCK);
  filter.flags = platform::FWPM_FILTER_FLAG_DISABLED;
  EXPECT_EQ(Describe(Add(filter)).status, "disabled");
}

TEST_F(FilterDescriptionTest, DisplayNameIsCutAt512Units) {
  const FilterSnapshot snapshot =
      Describe(Add(Filter(platform::FWP_ACTION_BLOCK, testing::kOtherProvider, std::u16string(600, u'n'))));
  EXPECT_EQ(snapshot.filterName, std::string(512, 'n'));
}

TEST_F(FilterDescriptionTest, UnknownFilterIsNotFoundWithTheAnswer) {
  const FilterSnapshot snapshot = Describe(4242);
  FilterSnapshot expected;
  expected.filterId = 4242;
  expected.status = "notFound";
  expected.errorCode = static_cast<std::uint32_t>(platform::FWP_E_FILTER_NOT_FOUND);
  EXPECT_EQ(snapshot, expected);
}

TEST_F(FilterDescriptionTest, OtherFailureIsUnavailableWithTheAnswer) {
  const std::uint64_t id = AddPermit();
  platform::ScopedFault fault(platform::wfp_fault::kGetFilter, platform::ERROR_ACCESS_DENIED);
  const FilterSnapshot snapshot = Describe(id);
  EXPECT_EQ(snapshot.status, "unavailable");
  EXPECT_EQ(snapshot.errorCode, platform::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(snapshot.resolved);
}

TEST_F(FilterDescriptionTest, ProviderThatVanishedLeavesTheNameEmpty) {
  const std::uint64_t id = AddPermit();
  platform::ScopedFault fault(platform::wfp_fault::kGetProvider, platform::ERROR_NOT_FOUND);
  const FilterSnapshot snapshot = Describe(id);
  EXPECT_EQ(snapshot.providerName, "");
  EXPECT_EQ(snapshot.providerKey, platform::GuidToText(testing::kOtherProvider));
  EXPECT_EQ(snapshot.sublayerName, "Test sublayer");
}

// A fault that never fires counts the engine's provider look-ups.
constexpr std::uint32_t kNever = 1'000'000;

TEST_F(FilterDescriptionTest, ProviderNameIsCachedFor300Seconds) {
  const std::uint64_t first = AddPermit();
  const std::uint64_t second = AddPermit();
  platform::ScopedFault counter(platform::wfp_fault::kGetProvider, platform::ERROR_NOT_FOUND, {}, kNever);
  Describe(first);
  Describe(second);
  EXPECT_EQ(counter.MatchingCalls(), 1u);

  clock_.Advance(std::chrono::seconds(299));
  Describe(first);
  EXPECT_EQ(counter.MatchingCalls(), 1u);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Describe(first).providerName, "Other product");
  EXPECT_EQ(counter.MatchingCalls(), 2u);
}

TEST_F(FilterDescriptionTest, DescriptionWithoutCachesAsksEveryTime) {
  const std::uint64_t id = AddPermit();
  platform::ScopedFault providers(platform::wfp_fault::kGetProvider, platform::ERROR_NOT_FOUND, {}, kNever);
  platform::ScopedFault sublayers(platform::wfp_fault::kGetSublayer, platform::ERROR_NOT_FOUND, {}, kNever);
  Describe(id);  // fills the caches
  Describe(id, CacheUse::No);
  Describe(id, CacheUse::No);
  EXPECT_EQ(providers.MatchingCalls(), 3u);
  EXPECT_EQ(sublayers.MatchingCalls(), 3u);
}

TEST(BrokenSessionAnswerTest, SessionLossAnswersOnly) {
  for (std::uint32_t answer : {6u, 1722u, 1726u, 0x80070006u, 0x800706BAu, 0x800706BEu, 0x80320010u}) {
    EXPECT_TRUE(IsBrokenSessionAnswer(answer)) << std::hex << answer;
  }
  for (std::uint32_t answer : {0u, 5u, 0x80070005u, 0x80320003u, 0x8032000Fu}) {
    EXPECT_FALSE(IsBrokenSessionAnswer(answer)) << std::hex << answer;
  }
}

}  // namespace
}  // namespace quill
