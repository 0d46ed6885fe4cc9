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

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/filtering_engine_api.h"

namespace quill::platform {

// The client's readers of the machine's frames on a session's connection,
// each on one parsed frame (the client and the fuzz target share them).
namespace engine_frames {

// The call's HRESULT: the transport's Win32 error when it is not 0, else the
// engine's result; RPC_S_CALL_FAILED when either is missing or mistyped.
HRESULT ReplyResult(const nlohmann::json& reply);

// A frame the machine sends on its own: a change of a subscription.
struct FilterChangeNotification {
  std::uint64_t token = 0;
  WfpFilterChange change;
};

enum class FrameKind {
  Notification,  // `notification` holds it
  Reply,         // the reply to the call in flight (it carries an "id")
  Bad,           // a mistyped notification, or neither: a protocol error
};
FrameKind ReadSessionFrame(const nlohmann::json& frame, FilterChangeNotification& notification);

// One reply of an enumeration: its items, and whether the engine's batch
// goes on in another reply.
template <typename T>
struct EnumerationPage {
  std::vector<T> items;
  bool partial = false;
};

// Nothing when "items" is not an array of records `read` (a wfp_wire
// decoder) accepts or "partial" is there but not a boolean.
template <typename T, typename Reader>
std::optional<EnumerationPage<T>> ReadEnumerationPage(const nlohmann::json& reply, Reader read) {
  const auto items = reply.find("items");
  const auto partial = reply.find("partial");
  if (items == reply.end() || !items->is_array()) return std::nullopt;
  if (partial != reply.end() && !partial->is_boolean()) return std::nullopt;
  EnumerationPage<T> page;
  page.partial = partial != reply.end() && partial->get<bool>();
  for (const nlohmann::json& item : *items) {
    auto value = read(item);
    if (!value) return std::nullopt;
    page.items.push_back(std::move(*value));
  }
  return page;
}

}  // namespace engine_frames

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
