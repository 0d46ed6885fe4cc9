// The management calls of the filtering engine (FwpmBfeStateGet0,
// FwpmEngineOpen0 ... FwpmFilterSubscribeChanges0) as one interface, so the
// service has one API whether the engine runs in its own process (tests:
// FilteringEngine, platform/filtering_engine.h) or in the simulated machine
// (FilteringEngineClient over quillhost's socket,
// platform/filtering_engine_client.h).
//
// Every call answers an HRESULT value as FilteringEngine documents them. An
// engine that is out of reach adds HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
// (nothing to connect to, or a session whose connection broke before the
// call) and HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) (the connection broke
// during the call; whether the call took effect is unknown).
//
// Thread-safe: any thread may call. Change callbacks run on a thread of the
// implementation, never on the caller's, and may call the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/status.h"
#include "platform/wfp_change_dispatcher.h"
#include "platform/wfp_objects.h"

namespace quill::platform {

using WfpHandle = std::uint64_t;  // 0 is never a valid handle
// The engine answers an unknown handle with the Win32 code itself, not as an HRESULT.
inline constexpr HRESULT kEngineInvalidHandle = static_cast<HRESULT>(ERROR_INVALID_HANDLE);

class FilteringEngineApi {
 public:
  virtual ~FilteringEngineApi() = default;

  // FwpmBfeStateGet0: FWPM_SERVICE_RUNNING, or FWPM_SERVICE_STOPPED when the
  // engine is out of reach.
  virtual std::uint32_t ServiceState() const = 0;

  // FwpmEngineOpen0 / FwpmEngineClose0. A dynamic session's objects vanish
  // when it closes, and with a remote engine also when its connection drops.
  virtual HRESULT OpenSession(const WfpSessionOptions& options, WfpHandle& session) = 0;
  virtual HRESULT CloseSession(WfpHandle session) = 0;

  // FwpmTransactionBegin0 / Commit0 / Abort0.
  virtual HRESULT BeginTransaction(WfpHandle session) = 0;
  virtual HRESULT CommitTransaction(WfpHandle session) = 0;
  virtual HRESULT AbortTransaction(WfpHandle session) = 0;

  // FwpmProviderAdd0 / DeleteByKey0 / GetByKey0.
  virtual HRESULT AddProvider(WfpHandle session, const WfpProvider& provider) = 0;
  virtual HRESULT DeleteProviderByKey(WfpHandle session, const Guid& key) = 0;
  virtual HRESULT GetProviderByKey(WfpHandle session, const Guid& key, WfpProvider& out) = 0;

  // FwpmSubLayerAdd0 / DeleteByKey0 / GetByKey0.
  virtual HRESULT AddSublayer(WfpHandle session, const WfpSublayer& sublayer) = 0;
  virtual HRESULT DeleteSublayerByKey(WfpHandle session, const Guid& key) = 0;
  virtual HRESULT GetSublayerByKey(WfpHandle session, const Guid& key, WfpSublayer& out) = 0;

  // FwpmCalloutAdd0 (the callout id when `id` is given) / DeleteById0 /
  // DeleteByKey0 / GetByKey0.
  virtual HRESULT AddCallout(WfpHandle session, const WfpCallout& callout, std::uint32_t* id) = 0;
  virtual HRESULT DeleteCalloutById(WfpHandle session, std::uint32_t id) = 0;
  virtual HRESULT DeleteCalloutByKey(WfpHandle session, const Guid& key) = 0;
  virtual HRESULT GetCalloutByKey(WfpHandle session, const Guid& key, WfpCallout& out) = 0;

  // FwpmFilterAdd0 (the filter id when `id` is given) / DeleteById0 /
  // DeleteByKey0 / GetById0 / GetByKey0.
  virtual HRESULT AddFilter(WfpHandle session, const WfpFilter& filter, std::uint64_t* id) = 0;
  virtual HRESULT DeleteFilterById(WfpHandle session, std::uint64_t id) = 0;
  virtual HRESULT DeleteFilterByKey(WfpHandle session, const Guid& key) = 0;
  virtual HRESULT GetFilterById(WfpHandle session, std::uint64_t id, WfpFilter& out) = 0;
  virtual HRESULT GetFilterByKey(WfpHandle session, const Guid& key, WfpFilter& out) = 0;

  // FwpmFilterCreateEnumHandle0 / Enum0 / DestroyEnumHandle0: the filters
  // that match the template (all without one) as they were at creation, in
  // id order; each Enum gives the next `count` or fewer, an empty batch only
  // at the end.
  virtual HRESULT CreateFilterEnum(WfpHandle session, const WfpFilterEnumTemplate* filter, WfpHandle& enumHandle) = 0;
  virtual HRESULT EnumFilters(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                              std::vector<WfpFilter>& out) = 0;
  virtual HRESULT DestroyFilterEnum(WfpHandle session, WfpHandle enumHandle) = 0;

  // FwpmCalloutCreateEnumHandle0 / Enum0 / DestroyEnumHandle0, likewise.
  virtual HRESULT CreateCalloutEnum(WfpHandle session, const WfpCalloutEnumTemplate* filter,
                                    WfpHandle& enumHandle) = 0;
  virtual HRESULT EnumCallouts(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                               std::vector<WfpCallout>& out) = 0;
  virtual HRESULT DestroyCalloutEnum(WfpHandle session, WfpHandle enumHandle) = 0;

  // FwpmFilterSubscribeChanges0 / UnsubscribeChanges0. `flags`:
  // FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD and/or _ON_DELETE. The callback runs
  // once per change, in commit order; after the unsubscription returns it
  // runs no more (unless the unsubscription is called from the callback). A
  // closed session's subscriptions end with it.
  virtual HRESULT SubscribeFilterChanges(WfpHandle session, const WfpFilterSubscriptionTemplate* filter,
                                         std::uint32_t flags, WfpFilterChangeCallback callback,
                                         WfpHandle& subscription) = 0;
  virtual HRESULT UnsubscribeFilterChanges(WfpHandle session, WfpHandle subscription) = 0;

  // Returns once every notification of the commits made so far has been
  // delivered to this caller's subscriptions. For tests and orderly
  // shut-down; not from a callback.
  virtual void WaitForChangeDelivery() = 0;

  // The engine the process uses: the one a ScopedFilteringEngineOverride installed;
  // else, whenever QUILL_HOST_SOCKET is set, the process-wide client of the
  // simulated machine's engine; else an engine that is out of reach.
  static FilteringEngineApi& Current();
};

// Installs `engine` as FilteringEngineApi::Current() for the lifetime of the
// object and restores the previous one after. For tests: the engine must
// outlive the installer; install before other threads use Current().
class ScopedFilteringEngineOverride {
 public:
  explicit ScopedFilteringEngineOverride(FilteringEngineApi& engine);
  ~ScopedFilteringEngineOverride();
  ScopedFilteringEngineOverride(const ScopedFilteringEngineOverride&) = delete;
  ScopedFilteringEngineOverride& operator=(const ScopedFilteringEngineOverride&) = delete;

 private:
  FilteringEngineApi* previous_;
};

}  // namespace quill::platform
