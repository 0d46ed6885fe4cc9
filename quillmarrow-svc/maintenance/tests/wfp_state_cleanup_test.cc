#include "maintenance/wfp_state_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "maintenance/cleanup_command.h"
#include "platform/fault_injection.h"
#include "platform/filtering_engine.h"
#include "platform/wfp_constants.h"
#include "quilldrv/wfp_contract.h"

namespace quill {
namespace {

using platform::Guid;
using platform::S_OK;

constexpr Guid kOtherProvider{0x2B8C4D01, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x02}};
constexpr Guid kCallout{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x70}};

// A persistent engine holding the program's provider, sublayer, callout and
// 300 filters (more than one enumeration batch), and one filter of another
// provider.
class WfpStateCleanupTest : public ::testing::Test {
 protected:
  WfpStateCleanupTest()
      : folder_(std::filesystem::temp_directory_path() / ("quill-wfp-cleanup-" + std::to_string(std::random_device{}()))),
        engine_(folder_) {
    platform::WfpHandle session = 0;
    EXPECT_EQ(engine_.OpenSession({}, session), S_OK);
    for (const Guid& key : {QUILL_PROVIDER_KEY, kOtherProvider}) {
      platform::WfpProvider provider;
      provider.providerKey = key;
      provider.displayData.name = u"provider";
      EXPECT_EQ(engine_.AddProvider(session, provider), S_OK);
    }
    platform::WfpSublayer sublayer;
    sublayer.subLayerKey = QUILL_SUBLAYER_KEY;
    sublayer.displayData.name = u"sublayer";
    sublayer.providerKey = QUILL_PROVIDER_KEY;
    EXPECT_EQ(engine_.AddSublayer(session, sublayer), S_OK);
    platform::WfpCallout callout;
    callout.calloutKey = kCallout;
    callout.displayData.name = u"callout";
    callout.providerKey = QUILL_PROVIDER_KEY;
    callout.applicableLayer = platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    EXPECT_EQ(engine_.AddCallout(session, callout, nullptr), S_OK);
    for (int i = 0; i < 301; ++i) {
      platform::WfpFilter filter;
      filter.displayData.name = u"filter";
      filter.providerKey = i == 0 ? kOtherProvider : QUILL_PROVIDER_KEY;
      filter.layerKey = platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
      filter.subLayerKey = i == 0 ? platform::FWPM_SUBLAYER_UNIVERSAL : QUILL_SUBLAYER_KEY;
      filter.action.type = platform::FWP_ACTION_PERMIT;
      EXPECT_EQ(engine_.AddFilter(session, filter, nullptr), S_OK);
    }
    engine_.CloseSession(session);
  }
  ~WfpStateCleanupTest() override { std::filesystem::remove_all(folder_); }

  std::size_t FilterCount() {
    platform::WfpHandle session = 0, enumeration = 0;
    EXPECT_EQ(engine_.OpenSession({}, session), S_OK);
    EXPECT_EQ(engine_.CreateFilterEnum(session, nullptr, enumeration), S_OK);
    std::vector<platform::WfpFilter> filters;
    EXPECT_EQ(engine_.EnumFilters(session, enumeration, 1000, filters), S_OK);
    engine_.CloseSession(session);
    return filters.size();
  }
  platform::HRESULT ProviderLookup() {
    platform::WfpHandle session = 0;
    EXPECT_EQ(engine_.OpenSession({}, session), S_OK);
    platform::WfpProvider provider;
    const platform::HRESULT result = engine_.GetProviderByKey(session, QUILL_PROVIDER_KEY, provider);
    engine_.CloseSession(session);
    return result;
  }

  std::filesystem::path folder_;
  platform::FilteringEngine engine_;
};

TEST_F(WfpStateCleanupTest, RemovesEveryObjectOfTheProgramAndAgainFindsThemGone) {
  EXPECT_EQ(CleanupWfpState(engine_), 0u);
  EXPECT_EQ(FilterCount(), 1u);
  EXPECT_EQ(ProviderLookup(), platform::FWP_E_PROVIDER_NOT_FOUND);
  EXPECT_EQ(CleanupWfpState(engine_), 0u);
}

TEST_F(WfpStateCleanupTest, AnyOtherFailureLeavesEveryObjectInPlace) {
  for (const auto& [operation, code] :
       {std::pair{platform::wfp_fault::kDeleteCallout, platform::FWP_E_IN_USE},
        std::pair{platform::wfp_fault::kDeleteSublayer, platform::FWP_E_LAYER_NOT_FOUND},
        std::pair{platform::wfp_fault::kCommitTransaction, platform::FWP_E_CONDITION_NOT_FOUND},
        std::pair{platform::wfp_fault::kEnum, platform::FWP_E_PROVIDER_CONTEXT_NOT_FOUND}}) {
    {
      const platform::ScopedFault fault(operation, static_cast<platform::Win32Error>(code));
      EXPECT_EQ(CleanupWfpState(engine_), static_cast<std::uint32_t>(code)) << operation;
    }
    EXPECT_EQ(FilterCount(), 301u) << operation;
    EXPECT_EQ(ProviderLookup(), S_OK) << operation;
  }
}

TEST_F(WfpStateCleanupTest, TheCommandPrintsAFailureAsAnUnsignedNumber) {
  const platform::ScopedFilteringEngineOverride current(engine_);
  const platform::ScopedFault fault(platform::wfp_fault::kDeleteProvider, static_cast<platform::Win32Error>(platform::FWP_E_IN_USE));
  std::ostringstream errors;
  const std::vector<std::u16string> arguments{u"--Cleanup-WFP-State"};
  EXPECT_EQ(RunCleanupCommand(arguments, errors), 0x8032000Au);
  EXPECT_EQ(errors.str(), "Quillmarrow cleanup failed with Windows error 2150760458\n");
}

}  // namespace
}  // namespace quill
