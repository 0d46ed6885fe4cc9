// A small vocabulary for the filter catalog's tests: an in-process engine
// with providers, a sublayer and a callout, filters by action and provider,
// a test clock that counts its steady-clock reads, discard batches, and
// waits for a condition with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/discard_telemetry_batch.h"
#include "database/filter_snapshot.h"
#include "firewall/tests/filter_catalog_vocabulary.h"
#include "platform/clock.h"
#include "platform/filtering_engine.h"
#include "platform/guid_text.h"
#include "platform/manual_clock.h"
#include "quilldrv/wfp_contract.h"

namespace quill::testing {

using platform::Guid;

inline constexpr Guid kFirewallProvider{0x2B8C4D01, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01}};
inline constexpr Guid kOtherProvider{0x2B8C4D01, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x02}};
inline constexpr Guid kTestSublayer{0x2B8C4D01, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10}};
inline constexpr Guid kTestCallout{0x2B8C4D01, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x20}};

// A ManualClock that also counts how often the steady clock is read, so a
// test can see a worker look at its budget again.
class CountingClock final : public platform::ClockSource {
 public:
  std::int64_t SystemTimeAsFileTime() const override { return manual_.SystemTimeAsFileTime(); }
  std::uint64_t InterruptTime() const override { return manual_.InterruptTime(); }
  std::uint64_t TickCount() const override { return manual_.TickCount(); }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    steadyReads_.fetch_add(1);
    return manual_.SteadyNow();
  }
  std::int64_t LocalOffsetSeconds(std::int64_t utcFileTime) const override {
    return manual_.LocalOffsetSeconds(utcFileTime);
  }

  void Advance(std::chrono::nanoseconds by) { manual_.Advance(by); }
  std::uint64_t Now() const { return static_cast<std::uint64_t>(manual_.SystemTimeAsFileTime()); }
  std::uint64_t SteadyReads() const { return steadyReads_.load(); }

 private:
  platform::ManualClock manual_;
  mutable std::atomic<std::uint64_t> steadyReads_{0};
};


// Polls `condition` until it holds or 30 s pass; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline DiscardTelemetryBatch DiscardBatch(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& filterAndTime) {
  DiscardTelemetryBatch batch;
  for (const auto& [filterId, eventTime] : filterAndTime) {
    QUILL_DISCARD_RECORD record{};
    record.filterId = filterId;
    record.eventTime = eventTime;
    batch.records.push_back(record);
  }
  return batch;
}

// An engine with the three providers (the service's own, Windows Firewall's
// and another), one sublayer and one callout at the IPv4 connect layer.
class CatalogEngineTest : public ::testing::Test {
 protected:
  CatalogEngineTest() : clockOverride_(clock_) {
    EXPECT_EQ(engine_.OpenSession(platform::WfpSessionOptions{}, session_), platform::S_OK);
    AddProvider(QUILL_PROVIDER_KEY, u"Quillmarrow", u"quillsvc");
    AddProvider(kFirewallProvider, u"Windows Firewall", u"MpsSvc");
    AddProvider(kOtherProvider, u"Other product", u"othersvc");
    platform::WfpSublayer sublayer;
    sublayer.subLayerKey = kTestSublayer;
    sublayer.displayData.name = u"Test sublayer";
    EXPECT_EQ(engine_.AddSublayer(session_, sublayer), platform::S_OK);
    platform::WfpCallout callout;
    callout.calloutKey = kTestCallout;
    callout.displayData.name = u"Test callout";
    callout.applicableLayer = platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    EXPECT_EQ(engine_.AddCallout(session_, callout, nullptr), platform::S_OK);
  }
  ~CatalogEngineTest() override { engine_.CloseSession(session_); }

  void AddProvider(const Guid& key, std::u16string name, std::u16string serviceName) {
    platform::WfpProvider provider;
    provider.providerKey = key;
    provider.displayData.name = std::move(name);
    provider.serviceName = std::move(serviceName);
    EXPECT_EQ(engine_.AddProvider(session_, provider), platform::S_OK);
  }

  static platform::WfpFilter Filter(std::uint32_t action, std::optional<Guid> provider = kOtherProvider,
                                    std::u16string name = u"Test filter") {
    platform::WfpFilter filter;
    filter.displayData.name = std::move(name);
    filter.providerKey = provider;
    filter.layerKey = platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    filter.subLayerKey = kTestSublayer;
    filter.action.type = action;
    if ((action & platform::FWP_ACTION_FLAG_CALLOUT) != 0) filter.action.calloutKey = kTestCallout;
    return filter;
  }

  std::uint64_t Add(const platform::WfpFilter& filter) {
    std::uint64_t id = 0;
    EXPECT_EQ(engine_.AddFilter(session_, filter, &id), platform::S_OK);
    return id;
  }
  std::uint64_t AddPermit() { return Add(Filter(platform::FWP_ACTION_PERMIT)); }
  void Delete(std::uint64_t id) { EXPECT_EQ(engine_.DeleteFilterById(session_, id), platform::S_OK); }
  std::string KeyOf(std::uint64_t id) {
    platform::WfpFilter filter;
    EXPECT_EQ(engine_.GetFilterById(session_, id, filter), platform::S_OK);
    return platform::GuidToText(filter.filterKey);
  }

  CountingClock clock_;
  platform::ScopedClockOverride clockOverride_;
  platform::FilteringEngine engine_;
  platform::WfpHandle session_ = 0;
};

}  // namespace quill::testing
