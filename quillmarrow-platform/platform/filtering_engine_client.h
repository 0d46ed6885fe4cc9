// The filtering engine of the simulated machine, reached over quillhost's
// socket (frames in platform/host_protocol.md, "Filtering engine sessions").
// Each session is one connection: closing the session, or losing the
// connection, closes it in the engine, so a dynamic session's objects vanish
// when this process ends. Change notifications arrive on the connection and
// run on a delivery thread of the session, one at a time in commit order, so
// a callback may call the engine.
//
// Errors besides the engine's own: HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
// when nothing listens on the socket or the session's connection broke
// before the call; HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) when it broke during
// the call; E_INVALIDARG for an object too large for one frame (it is not
// sent). A broken session stays open here until CloseSession, which then
// answers S_OK.
//
// FilteringEngineApi::Current() uses a process-wide instance whenever no
// engine is installed and QUILL_HOST_SOCKET is set, so programs the machine
// starts reach its engine with no set-up of their own. Thread-safe; calls on
// one session are carried one at a time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/filtering_engine_api.h"

namespace quill::platform {

class FilteringEngineClient final : public FilteringEngineApi {
 public:
  // Connects to `socketPath`; empty: the path in QUILL_HOST_SOCKET at each open.
  explicit FilteringEngineClient(std::string socketPath = {});
  // Closes every session still open.
  ~FilteringEngineClient() override;
  FilteringEngineClient(const FilteringEngineClient&) = delete;
  FilteringEngineClient& operator=(const FilteringEngineClient&) = delete;

  // The process-wide instance when QUILL_HOST_SOCKET is set, else null.
  static FilteringEngineClient* FromEnvironment();

  std::uint32_t ServiceState() const override;
  HRESULT OpenSession(const WfpSessionOptions& options, WfpHandle& session) override;
  HRESULT CloseSession(WfpHandle session) override;
  HRESULT BeginTransaction(WfpHandle session) override;
  HRESULT CommitTransaction(WfpHandle session) override;
  HRESULT AbortTransaction(WfpHandle session) override;
  HRESULT AddProvider(WfpHandle session, const WfpProvider& provider) override;
  HRESULT DeleteProviderByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetProviderByKey(WfpHandle session, const Guid& key, WfpProvider& out) override;
  HRESULT AddSublayer(WfpHandle session, const WfpSublayer& sublayer) override;
  HRESULT DeleteSublayerByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetSublayerByKey(WfpHandle session, const Guid& key, WfpSublayer& out) override;
  HRESULT AddCallout(WfpHandle session, const WfpCallout& callout, std::uint32_t* id) override;
  HRESULT DeleteCalloutById(WfpHandle session, std::uint32_t id) override;
  HRESULT DeleteCalloutByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetCalloutByKey(WfpHandle session, const Guid& key, WfpCallout& out) override;
  HRESULT AddFilter(WfpHandle session, const WfpFilter& filter, std::uint64_t* id) override;
  HRESULT DeleteFilterById(WfpHandle session, std::uint64_t id) override;
  HRESULT DeleteFilterByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetFilterById(WfpHandle session, std::uint64_t id, WfpFilter& out) override;
  HRESULT GetFilterByKey(WfpHandle session, const Guid& key, WfpFilter& out) override;
  HRESULT CreateFilterEnum(WfpHandle session, const WfpFilterEnumTemplate* filter, WfpHandle& enumHandle) override;
  HRESULT EnumFilters(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                      std::vector<WfpFilter>& out) override;
  HRESULT DestroyFilterEnum(WfpHandle session, WfpHandle enumHandle) override;
  HRESULT CreateCalloutEnum(WfpHandle session, const WfpCalloutEnumTemplate* filter, WfpHandle& enumHandle) override;
  HRESULT EnumCallouts(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                       std::vector<WfpCallout>& out) override;
  HRESULT DestroyCalloutEnum(WfpHandle session, WfpHandle enumHandle) override;
  HRESULT SubscribeFilterChanges(WfpHandle session, const WfpFilterSubscriptionTemplate* filter, std::uint32_t flags,
                                 WfpFilterChangeCallback callback, WfpHandle& subscription) override;
  HRESULT UnsubscribeFilterChanges(WfpHandle session, WfpHandle subscription) override;
  // Waits for every open session: the machine's engine delivers what it has
  // queued, then this session's delivery thread runs what arrived.
  void WaitForChangeDelivery() override;

 private:
  class Connection;
  std::string SocketPath() const;
  std::shared_ptr<Connection> Find(WfpHandle session) const;

  const std::string socketPath_;
  mutable std::mutex mutex_;
  std::map<WfpHandle, std::shared_ptr<Connection>> sessions_;  // guarded by mutex_
  WfpHandle nextSession_ = 1;                                 // guarded by mutex_
};

}  // namespace quill::platform
