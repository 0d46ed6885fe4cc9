// A small vocabulary for tests of the stand-in filtering engine: one engine
// on a temporary state folder, sessions, the product's provider and sublayer,
// and filters by layer, sublayer, weight, conditions and action.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/filtering_engine.h"
#include "platform/security_descriptor.h"
#include "platform/sid.h"

namespace quill::platform::testing {

inline constexpr Guid kProvider{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x60}};
inline constexpr Guid kSublayer{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x61}};
inline constexpr Guid kLowSublayer{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x62}};
inline constexpr Guid kCallout{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x70}};
inline constexpr Guid kLowCallout{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x71}};
inline constexpr Guid kConnectV4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;

inline std::vector<std::uint8_t> AppIdBlob(std::u16string_view path) {
  std::vector<std::uint8_t> blob;
  for (char16_t c : path) {
    blob.push_back(static_cast<std::uint8_t>(c));
    blob.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  blob.insert(blob.end(), {0, 0});
  return blob;
}

inline WfpCondition AppIdIs(std::u16string_view path) {
  return {FWPM_CONDITION_ALE_APP_ID, FwpMatchType::Equal, WfpValue::Blob(AppIdBlob(path))};
}
inline WfpCondition UserIs(const Sid& sid) {
  ExplicitAccessEntry entry{AccessMode::Grant, FWP_ACTRL_MATCH_FILTER, sid};
  return {FWPM_CONDITION_ALE_USER_ID, FwpMatchType::Equal,
          WfpValue::Descriptor(BuildSelfRelativeSecurityDescriptor({&entry, 1}))};
}
inline WfpCondition PackageIs(const Sid& sid) {
  return {FWPM_CONDITION_ALE_PACKAGE_ID, FwpMatchType::Equal,
          WfpValue::SidBytes({sid.Bytes().begin(), sid.Bytes().end()})};
}
inline WfpCondition Loopback(FwpMatchType match) {
  return {FWPM_CONDITION_FLAGS, match, WfpValue::Uint32(FWP_CONDITION_FLAG_IS_LOOPBACK)};
}

class EngineTest : public ::testing::Test {
 public:
  EngineTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("quill-wfp-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(folder_);
    Restart();
  }
  ~EngineTest() override {
    engine_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A new engine on the same state folder.
  void Restart() {
    engine_.reset();
    engine_ = std::make_unique<FilteringEngine>(folder_);
  }

  FilteringEngine& Engine() { return *engine_; }

  WfpHandle Open(bool dynamic, std::uint32_t txnWaitMs = 0xFFFFFFFF) {
    WfpSessionOptions options;
    options.flags = dynamic ? FWPM_SESSION_FLAG_DYNAMIC : 0;
    options.txnWaitTimeoutMs = txnWaitMs;
    WfpHandle session = 0;
    EXPECT_EQ(engine_->OpenSession(options, session), S_OK);
    return session;
  }

  // Provider and both sublayers, persistent, from a plain session.
  void AddBase(WfpHandle plain) {
    ASSERT_EQ(engine_->AddProvider(plain, {kProvider, {u"Quillmarrow", u"Quillmarrow WFP provider"},
                                           FWPM_PROVIDER_FLAG_PERSISTENT, {}}), S_OK);
    ASSERT_EQ(engine_->AddSublayer(plain, {kSublayer, {u"Quillmarrow AppFw", u"high"}, FWPM_SUBLAYER_FLAG_PERSISTENT,
                                           kProvider, 0xFF00}), S_OK);
    ASSERT_EQ(engine_->AddSublayer(plain, {kLowSublayer, {u"Low", u"low"}, FWPM_SUBLAYER_FLAG_PERSISTENT,
                                           kProvider, 0x1000}), S_OK);
  }

  HRESULT AddCallout(WfpHandle session, const Guid& key, const Guid& layer = kConnectV4, std::uint32_t flags = 0) {
    return engine_->AddCallout(session, {key, {u"callout", u""}, flags, kProvider, layer, 0}, nullptr);
  }

  static WfpFilter Filter(std::u16string name, std::uint8_t weight, std::uint32_t action,
                          std::vector<WfpCondition> conditions = {}, const Guid& sublayer = kSublayer,
                          const Guid& callout = kCallout) {
    WfpFilter f;
    f.displayData = {std::move(name), u""};
    f.providerKey = kProvider;
    f.layerKey = kConnectV4;
    f.subLayerKey = sublayer;
    f.weight = WfpValue::Uint8(weight);
    f.conditions = std::move(conditions);
    f.action.type = action;
    if ((action & FWP_ACTION_FLAG_CALLOUT) != 0) f.action.calloutKey = callout;
    return f;
  }

  std::uint64_t Add(WfpHandle session, const WfpFilter& filter) {
    std::uint64_t id = 0;
    EXPECT_EQ(engine_->AddFilter(session, filter, &id), S_OK) << Utf8(filter.displayData.name);
    return id;
  }

  std::vector<WfpFilter> List(WfpHandle session, const WfpFilterEnumTemplate* t = nullptr, std::uint32_t batch = 128,
                              std::vector<std::size_t>* batches = nullptr) {
    WfpHandle e = 0;
    std::vector<WfpFilter> all, part;
    EXPECT_EQ(engine_->CreateFilterEnum(session, t, e), S_OK);
    do {
      EXPECT_EQ(engine_->EnumFilters(session, e, batch, part), S_OK);
      if (batches != nullptr) batches->push_back(part.size());
      all.insert(all.end(), part.begin(), part.end());
    } while (!part.empty());
    EXPECT_EQ(engine_->DestroyFilterEnum(session, e), S_OK);
    return all;
  }

  static std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  std::filesystem::path folder_;
  std::unique_ptr<FilteringEngine> engine_;
};

}  // namespace quill::platform::testing
