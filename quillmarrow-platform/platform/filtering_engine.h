// The stand-in of the platform's filtering engine (the Base Filtering Engine
// of the Windows Filtering Platform), in process: its objects, sessions,
// transactions, persistence, enumeration, change subscriptions and the
// arbitration of the authorization layers. The management calls follow the
// service's Fwpm calls (FwpmEngineOpen0 ... FwpmFilterSubscribeChanges0),
// named by what they do; handles are numbers so that a transport can carry
// them.
//
// Results: 0 (S_OK) on success, else the platform's answer as an HRESULT
// value: an FWP_E_* code, ERROR_INVALID_HANDLE (6) for a handle the engine
// does not know or that belongs to another session, E_INVALIDARG, or a Win32
// code (positive) injected for a test. Every call checks first for an
// injected fault (platform/fault_injection.h) of its operation name (kOp*
// below; the "path" a fault is scoped to is the display name of the object
// concerned, where the call names one); an injected fault answers with that
// code (an FWP_E_ value given as its 32-bit pattern) and changes nothing.
//
// Sessions: a dynamic session (FWPM_SESSION_FLAG_DYNAMIC) owns the
// non-persistent objects it adds; they vanish when it closes, every filter
// with a delete notification. Objects added in a plain session, and every
// persistent object, belong to the engine. An object may reference only the
// engine's objects and those of its own session (else FWP_E_WRONG_SESSION);
// a persistent one only persistent ones (FWP_E_LIFETIME_MISMATCH); a dynamic
// session cannot add persistent objects (FWP_E_DYNAMIC_SESSION_IN_PROGRESS).
//
// Transactions: at most one open per session (FWP_E_TXN_IN_PROGRESS;
// FWP_E_NO_TXN_IN_PROGRESS for a commit or abort without one) and one in the
// whole engine: writes of other sessions wait until it ends (up to their
// txnWaitTimeoutMs, then FWP_E_TIMEOUT), and their reads see the state before
// it. A call outside a transaction is a transaction of its own. A failed call
// inside a transaction changes nothing and leaves the transaction open; an
// abort, a failed commit and a close of the session undo all of it. Change
// notifications and the saving of persistent objects happen at commit.
//
// Filter ids are unique among live filters and the lowest free id is given
// next, so an id is reused once its filter is deleted (after the deleting
// transaction commits). Callout ids likewise.
//
// Persistence: with a state folder, the persistent objects are saved there
// at every commit that changes them (a failed save fails the commit) and
// restored when an engine is created on the same folder. Without one they
// last as long as the engine.
//
// Thread-safe: any thread may call; change callbacks run on the engine's own
// thread, callout classify functions on the classifying thread, neither with
// an engine lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/filtering_engine_api.h"
#include "platform/status.h"
#include "platform/wfp_change_dispatcher.h"
#include "platform/wfp_classify.h"
#include "platform/wfp_objects.h"
#include "platform/wfp_store.h"

namespace quill::platform {

// Operation names for fault injection.
namespace wfp_fault {
inline constexpr std::string_view kOpenSession = "wfp.session.open";
inline constexpr std::string_view kBeginTransaction = "wfp.transaction.begin";
inline constexpr std::string_view kCommitTransaction = "wfp.transaction.commit";
inline constexpr std::string_view kAbortTransaction = "wfp.transaction.abort";
inline constexpr std::string_view kAddProvider = "wfp.provider.add";
inline constexpr std::string_view kDeleteProvider = "wfp.provider.delete";
inline constexpr std::string_view kGetProvider = "wfp.provider.get";
inline constexpr std::string_view kAddSublayer = "wfp.sublayer.add";
inline constexpr std::string_view kDeleteSublayer = "wfp.sublayer.delete";
inline constexpr std::string_view kGetSublayer = "wfp.sublayer.get";
inline constexpr std::string_view kAddCallout = "wfp.callout.add";
inline constexpr std::string_view kDeleteCallout = "wfp.callout.delete";
inline constexpr std::string_view kGetCallout = "wfp.callout.get";
inline constexpr std::string_view kAddFilter = "wfp.filter.add";
inline constexpr std::string_view kDeleteFilter = "wfp.filter.delete";
inline constexpr std::string_view kGetFilter = "wfp.filter.get";
inline constexpr std::string_view kCreateEnum = "wfp.enum.create";
inline constexpr std::string_view kEnum = "wfp.enum.next";
inline constexpr std::string_view kSubscribe = "wfp.subscribe";
// The saving of the state file at a commit (platform/wfp_state_file.h).
inline constexpr std::string_view kSaveState = "wfp.state.save";
}  // namespace wfp_fault

class FilteringEngine final : public FilteringEngineApi {
 public:
  // `stateFolder`: a host folder for the persistent objects, created when
  // missing; empty keeps them in memory. Throws HresultError
  // (HRESULT_FROM_WIN32 of ERROR_INVALID_DATA or ERROR_ACCESS_DENIED) when
  // the folder holds a state file this engine cannot read; the file is left
  // as it is.
  explicit FilteringEngine(std::filesystem::path stateFolder = {});
  // Closes every session that is still open (their dynamic objects vanish,
  // with notifications to the subscriptions still alive) and stops the
  // engine thread.
  ~FilteringEngine() override;
  FilteringEngine(const FilteringEngine&) = delete;
  FilteringEngine& operator=(const FilteringEngine&) = delete;

  // FwpmBfeStateGet0.
  std::uint32_t ServiceState() const override { return FWPM_SERVICE_RUNNING; }

  // FwpmEngineOpen0 / FwpmEngineClose0.
  HRESULT OpenSession(const WfpSessionOptions& options, WfpHandle& session) override;
  HRESULT CloseSession(WfpHandle session) override;

  // FwpmTransactionBegin0 / Commit0 / Abort0.
  HRESULT BeginTransaction(WfpHandle session) override;
  HRESULT CommitTransaction(WfpHandle session) override;
  HRESULT AbortTransaction(WfpHandle session) override;

  // FwpmProviderAdd0 / DeleteByKey0 / GetByKey0.
  HRESULT AddProvider(WfpHandle session, const WfpProvider& provider) override;
  HRESULT DeleteProviderByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetProviderByKey(WfpHandle session, const Guid& key, WfpProvider& out) override;

  // FwpmSubLayerAdd0 / DeleteByKey0 / GetByKey0.
  HRESULT AddSublayer(WfpHandle session, const WfpSublayer& sublayer) override;
  HRESULT DeleteSublayerByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetSublayerByKey(WfpHandle session, const Guid& key, WfpSublayer& out) override;

  // FwpmCalloutAdd0 (the callout id when `id` is given) / DeleteById0 /
  // DeleteByKey0 / GetByKey0. A callout that filters use: FWP_E_IN_USE.
  HRESULT AddCallout(WfpHandle session, const WfpCallout& callout, std::uint32_t* id) override;
  HRESULT DeleteCalloutById(WfpHandle session, std::uint32_t id) override;
  HRESULT DeleteCalloutByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetCalloutByKey(WfpHandle session, const Guid& key, WfpCallout& out) override;

  // FwpmFilterAdd0 (the filter id when `id` is given) / DeleteById0 /
  // DeleteByKey0 / GetById0 / GetByKey0.
  HRESULT AddFilter(WfpHandle session, const WfpFilter& filter, std::uint64_t* id) override;
  HRESULT DeleteFilterById(WfpHandle session, std::uint64_t id) override;
  HRESULT DeleteFilterByKey(WfpHandle session, const Guid& key) override;
  HRESULT GetFilterById(WfpHandle session, std::uint64_t id, WfpFilter& out) override;
  HRESULT GetFilterByKey(WfpHandle session, const Guid& key, WfpFilter& out) override;

  // FwpmFilterCreateEnumHandle0 / Enum0 / DestroyEnumHandle0. The handle
  // lists the filters that match the template (all without one) as they were
  // when it was created, in id order; each Enum gives the next `count` or
  // fewer (an empty batch at the end).
  HRESULT CreateFilterEnum(WfpHandle session, const WfpFilterEnumTemplate* filter, WfpHandle& enumHandle) override;
  HRESULT EnumFilters(WfpHandle session, WfpHandle enumHandle, std::uint32_t count, std::vector<WfpFilter>& out) override;
  HRESULT DestroyFilterEnum(WfpHandle session, WfpHandle enumHandle) override;

  // FwpmCalloutCreateEnumHandle0 / Enum0 / DestroyEnumHandle0, likewise.
  HRESULT CreateCalloutEnum(WfpHandle session, const WfpCalloutEnumTemplate* filter, WfpHandle& enumHandle) override;
  HRESULT EnumCallouts(WfpHandle session, WfpHandle enumHandle, std::uint32_t count, std::vector<WfpCallout>& out) override;
  HRESULT DestroyCalloutEnum(WfpHandle session, WfpHandle enumHandle) override;

  // FwpmFilterSubscribeChanges0 / UnsubscribeChanges0. `flags`:
  // FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD and/or _ON_DELETE. The callback
  // runs on the engine thread after each commit, once per change, in commit
  // order. After the unsubscription returns the callback runs no more. A
  // closed session's subscriptions end with it.
  HRESULT SubscribeFilterChanges(WfpHandle session, const WfpFilterSubscriptionTemplate* filter,
                                 std::uint32_t flags, WfpFilterChangeCallback callback, WfpHandle& subscription) override;
  HRESULT UnsubscribeFilterChanges(WfpHandle session, WfpHandle subscription) override;
  // Returns once every notification of the commits so far has been
  // delivered. For tests and orderly shut-down; not from a callback.
  void WaitForChangeDelivery() override;

  // The callout driver's side: the classify (and notify) functions of a
  // callout key, used by every filter that names the callout while they are
  // registered (FwpsCalloutRegister). E_INVALIDARG without a classify;
  // FWP_E_ALREADY_EXISTS when the key has hooks already.
  // The stand-in kernel's callout registration (platform/kernel_wfp.h)
  // goes through these.
  HRESULT RegisterCalloutHooks(const Guid& calloutKey, WfpCalloutHooks hooks);
  // FWP_E_CALLOUT_NOT_FOUND when the key has none.
  HRESULT UnregisterCalloutHooks(const Guid& calloutKey);

  // One classify at the request's layer (platform/wfp_arbitration.h).
  WfpClassifyResult Classify(const WfpClassifyRequest& request);

 private:
  struct Session {
    WfpSessionOptions options;
    bool dynamic = false;
  };
  template <typename T>
  struct Enumeration {
    WfpHandle session;
    std::vector<T> items;
    std::size_t next = 0;
  };

  using Lock = std::unique_lock<std::mutex>;

  // Null when the handle names no open session.
  const Session* FindSession(WfpHandle session) const;
  // The state a session reads: another session's open transaction is not visible.
  const WfpStore& ReadView(WfpHandle session) const;
  // Waits until the session may write (no other session's transaction).
  HRESULT WaitToWrite(Lock& lock, WfpHandle session);
  // Runs `change` on the store: inside the session's transaction, or as a
  // transaction of its own.
  template <typename Change>
  HRESULT Write(Lock& lock, WfpHandle session, Change change);
  HRESULT CommitLocked(Lock& lock);
  void AbortLocked();
  void CloseLocked(Lock& lock, WfpHandle session);
  HRESULT CheckFilterAddNotify(const WfpFilter& completed) const;
  // The delete notifications of the committing transaction's filters.
  void NotifyDeletedFilters() const;

  const std::filesystem::path stateFolder_;
  mutable std::mutex mutex_;
  std::condition_variable txnEnded_;
  WfpStore store_;                                  // guarded by mutex_
  std::optional<WfpStore> txnBackup_;               // guarded by mutex_; set while a transaction is open
  WfpHandle txnSession_ = 0;                        // guarded by mutex_; 0: none explicit
  std::map<WfpHandle, Session> sessions_;           // guarded by mutex_
  std::map<WfpHandle, Enumeration<WfpFilter>> filterEnums_;    // guarded by mutex_
  std::map<WfpHandle, Enumeration<WfpCallout>> calloutEnums_;  // guarded by mutex_
  std::map<Guid, std::shared_ptr<const WfpCalloutHooks>, GuidLess> hooks_;  // guarded by mutex_
  WfpHandle nextHandle_ = 1;                        // guarded by mutex_
  WfpChangeDispatcher dispatcher_;
};

}  // namespace quill::platform
