#include "platform/filtering_engine_api.h"

#include <atomic>

#include "platform/filtering_engine_client.h"

namespace quill::platform {
namespace {

std::atomic<FilteringEngineApi*> installed{nullptr};

// No engine to reach: every call answers as a machine whose engine service
// does not run.
class UnreachableEngine final : public FilteringEngineApi {
 public:
  std::uint32_t ServiceState() const override { return FWPM_SERVICE_STOPPED; }
  HRESULT OpenSession(const WfpSessionOptions&, WfpHandle&) override { return kGone; }
  HRESULT CloseSession(WfpHandle) override { return kGone; }
  HRESULT BeginTransaction(WfpHandle) override { return kGone; }
  HRESULT CommitTransaction(WfpHandle) override { return kGone; }
  HRESULT AbortTransaction(WfpHandle) override { return kGone; }
  HRESULT AddProvider(WfpHandle, const WfpProvider&) override { return kGone; }
  HRESULT DeleteProviderByKey(WfpHandle, const Guid&) override { return kGone; }
  HRESULT GetProviderByKey(WfpHandle, const Guid&, WfpProvider&) override { return kGone; }
  HRESULT AddSublayer(WfpHandle, const WfpSublayer&) override { return kGone; }
  HRESULT DeleteSublayerByKey(WfpHandle, const Guid&) override { return kGone; }
  HRESULT GetSublayerByKey(WfpHandle, const Guid&, WfpSublayer&) override { return kGone; }
  HRESULT AddCallout(WfpHandle, const WfpCallout&, std::uint32_t*) override { return kGone; }
  HRESULT DeleteCalloutById(WfpHandle, std::uint32_t) override { return kGone; }
  HRESULT DeleteCalloutByKey(WfpHandle, const Guid&) override { return kGone; }
  HRESULT GetCalloutByKey(WfpHandle, const Guid&, WfpCallout&) override { return kGone; }
  HRESULT AddFilter(WfpHandle, const WfpFilter&, std::uint64_t*) override { return kGone; }
  HRESULT DeleteFilterById(WfpHandle, std::uint64_t) override { return kGone; }
  HRESULT DeleteFilterByKey(WfpHandle, const Guid&) override { return kGone; }
  HRESULT GetFilterById(WfpHandle, std::uint64_t, WfpFilter&) override { return kGone; }
  HRESULT GetFilterByKey(WfpHandle, const Guid&, WfpFilter&) override { return kGone; }
  HRESULT CreateFilterEnum(WfpHandle, const WfpFilterEnumTemplate*, WfpHandle&) override { return kGone; }
  HRESULT EnumFilters(WfpHandle, WfpHandle, std::uint32_t, std::vector<WfpFilter>&) override { return kGone; }
  HRESULT DestroyFilterEnum(WfpHandle, WfpHandle) override { return kGone; }
  HRESULT CreateCalloutEnum(WfpHandle, const WfpCalloutEnumTemplate*, WfpHandle&) override { return kGone; }
  HRESULT EnumCallouts(WfpHandle, WfpHandle, std::uint32_t, std::vector<WfpCallout>&) override { return kGone; }
  HRESULT DestroyCalloutEnum(WfpHandle, WfpHandle) override { return kGone; }
  HRESULT SubscribeFilterChanges(WfpHandle, const WfpFilterSubscriptionTemplate*, std::uint32_t,
                                 WfpFilterChangeCallback, WfpHandle&) override {
    return kGone;
  }
  HRESULT UnsubscribeFilterChanges(WfpHandle, WfpHandle) override { return kGone; }
  void WaitForChangeDelivery() override {}  // no subscription can exist

 private:
  static constexpr HRESULT kGone = HresultFromWin32(RPC_S_SERVER_UNAVAILABLE);
};

}  // namespace

FilteringEngineApi& FilteringEngineApi::Current() {
  if (FilteringEngineApi* engine = installed.load()) return *engine;
  if (FilteringEngineClient* client = FilteringEngineClient::FromEnvironment()) return *client;
  static UnreachableEngine unreachable;
  return unreachable;
}

ScopedFilteringEngineOverride::ScopedFilteringEngineOverride(FilteringEngineApi& engine) : previous_(installed.exchange(&engine)) {}

ScopedFilteringEngineOverride::~ScopedFilteringEngineOverride() { installed.store(previous_); }

}  // namespace quill::platform
