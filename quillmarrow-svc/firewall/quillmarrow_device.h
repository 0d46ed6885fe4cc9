// The service's one client of the quilldrv control device: owns the device
// handle, runs every I/O control request synchronously on top of overlapped
// I/O, grows output buffers by the driver's size hints, and turns what the
// driver returns into checked service records.
//
// Errors are platform::HresultError; a Windows error e of the device path
// comes back as HRESULT_FROM_WIN32(e) with the system's text.
//
// Threads: every member may be called from any thread. Requests run in
// parallel, each holding ioLock_ shared from issue to completion; Open and
// Close hold it exclusively. mutex_ is taken after ioLock_, only for short
// sections (issuing a request, the caches), never while a request is awaited.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/discard_telemetry_batch.h"
#include "database/reply_evidence_snapshot.h"
#include "firewall/app_fw_request.h"
#include "firewall/device_bytes.h"
#include "firewall/driver_app_identity.h"
#include "firewall/driver_runtime_config.h"
#include "firewall/known_app_cache.h"
#include "platform/device_io.h"
#include "quilldrv/control_interface.h"
#include "traffic/chart_replies.h"

namespace quill {

// How a reader that does not know its output size grows its buffer.
struct GrowingReadRule {
  std::uint32_t initialSize;
  std::uint32_t floor;    // a size the driver states below this is ignored
  std::uint32_t limit;    // largest buffer tried
  std::u16string_view limitText;  // E_OUTOFMEMORY text beyond the limit
};

inline constexpr GrowingReadRule kAskRequestsRead{4096, 8, 16u << 20,
                                                  u"GetAppFwRequests exceeded the maximum buffer size"};
inline constexpr GrowingReadRule kNodeDataRead{4096, 240, 16u << 20,
                                               u"GetNodeData exceeded the maximum buffer size"};
inline constexpr GrowingReadRule kNodeChartRead{4096, 48, 1u << 20,
                                                u"GetNodeChart exceeded the maximum buffer size"};

class QuillmarrowDevice {
 public:
  QuillmarrowDevice() = default;
  // Closes the device.
  ~QuillmarrowDevice();
  QuillmarrowDevice(const QuillmarrowDevice&) = delete;
  QuillmarrowDevice& operator=(const QuillmarrowDevice&) = delete;

  // Opens \\.\Quillmarrow for reading and writing, unshared, as an existing
  // device, for overlapped I/O; does nothing when it is open. Clears the
  // closing mark. Throws with the Windows error of the open.
  void Open();

  // Refuses every new request, cancels the pending ones (the parked
  // wait-event request ends as cancelled), waits for the running requests to
  // return, closes the handle and clears the caches. Safe when nothing is
  // open; the next request fails with "Device is not open" until Open.
  void Close();

  bool IsOpen() const;

  // For the service stop: refuses every later wait-event request (it fails
  // with ERROR_OPERATION_ABORTED) and cancels the requests pending on the
  // handle, the parked wait-event request among them, while the device
  // stays open for the requests that follow. Open clears the mark. Throws
  // "Failed to cancel pending device I/O" with the Windows error of the
  // cancel; nothing pending or no handle counts as success.
  void CancelEventWaits();

  // One request, issued with its own event and awaited. `*bytesReturned`
  // (optional) gets the byte count, also when the request fails. Throws
  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE) "Device is not open" without a
  // handle or while closing; the Windows error of a failed request; and
  // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) "Driver output exceeded the
  // supplied buffer" when the driver reports more bytes than `output` holds.
  // `input` and `output` must stay valid for the call.
  void DeviceIoControlSync(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                           std::uint32_t outputLength, std::uint32_t* bytesReturned);

  // `code` read under the growing-buffer rule: starting at rule.initialSize,
  // an answer of ERROR_INSUFFICIENT_BUFFER or ERROR_MORE_DATA retries with
  // twice the size, or with the size the driver states in the first u32 of
  // its output when at least 4 bytes came back and that is larger and not
  // below rule.floor. Beyond rule.limit: E_OUTOFMEMORY with rule.limitText.
  // Returns the bytes the driver returned, as std::vector<std::uint8_t> or
  // DeviceBytes (not zero-filled first).
  template <typename Bytes = std::vector<std::uint8_t>>
  Bytes ReadGrowing(std::uint32_t code, std::span<const std::uint8_t> input, const GrowingReadRule& rule);

  // The held requests in the driver's order. A held request without an
  // image path or with an inconsistent identity is answered with block and
  // logged, and left out. Throws "Invalid driver request batch" for a bad
  // batch header.
  std::vector<AppFwRequest> GetAppFwRequests();

  // Answers one held request (QUILL_VERDICT_ALLOW or QUILL_VERDICT_BLOCK).
  // An id the driver does not hold makes it throw.
  void SendVerdict(std::uint64_t requestId, std::uint32_t verdict);

  // Returns only for identity contract version 1. A driver without the
  // request: HRESULT_FROM_WIN32(ERROR_REVISION_MISMATCH) "The loaded
  // Quillmarrow driver does not support identity-scoped firewall rules.
  // Update both components."; another version: the same code with "Quillmarrow
  // service and driver use different firewall identity contracts. Update both
  // components."; other failures pass on.
  void VerifyIdentityContract();

  // Validates and sends the settings block with the machine's local prefixes
  // (see BuildDriverSettings); nothing is sent when a value is out of range.
  void SetRuntimeConfig(const DriverRuntimeConfig& config);

  void ResetCounters();

  // Snapshot readers. A driver that lacks the chart range, the version 2
  // discard read or the reply evidence (it answers ERROR_INVALID_FUNCTION or
  // ERROR_NOT_SUPPORTED) is not asked for it again until Open (for the chart
  // range also until Close); other failures of the device pass on.

  // The realtime reply (CheckRealtimeSnapshotReply) to a query of `kind` (1
  // global, 2 global and every application, 4 the flows of application
  // `appId`) and `zone` (0 local network, 1 internet). Its buffer grows to
  // at most 16 MiB: E_OUTOFMEMORY "Realtime snapshot exceeds its memory
  // limit" beyond.
  DeviceBytes GetRealtimeSnapshot(std::uint32_t kind, std::uint32_t zone, std::uint32_t appId);

  // The node snapshot of `sections` (QUILL_SECTION_*), taking the byte
  // deltas when `takeDeltas` is not 0; the query names the identities and
  // names the caches already hold. A snapshot GetNodeSnapshotHeader refuses
  // throws HRESULT_FROM_WIN32(ERROR_INVALID_DATA) "Invalid driver node
  // snapshot" and leaves the caches untouched; otherwise the name table and
  // the known identities are brought up to date (calls may overlap), and
  // with the application section, after 50 new identities, the identities
  // the driver no longer tracks are pruned. Beyond 16 MiB: E_OUTOFMEMORY
  // "GetNodeData exceeded the maximum buffer size".
  std::vector<std::uint8_t> GetNodeData(std::uint32_t sections, std::uint8_t takeDeltas);

  // The global chart (CheckNodeChartReply). Beyond 1 MiB: E_OUTOFMEMORY
  // "GetNodeChart exceeded the maximum buffer size".
  std::vector<std::uint8_t> GetNodeChart();

  // The seconds of chart `scope` (with `appId` or `flowId`) after
  // `afterSecond` (whole seconds since 1601-01-01 UTC; 0 for the latest
  // window), at most 300 (CheckChartRangeReply). Not available when the
  // driver lacks the request.
  ChartRange GetChartRange(std::uint32_t scope, std::uint64_t afterSecond, std::uint32_t appId,
                           std::uint64_t flowId);

  // Drains up to min(maxRecords, 4096) discard records (ParseDiscardTelemetry
  // errors pass on); empty without asking the driver when maxRecords <= 0.
  // Only the discard capture thread calls it.
  DiscardTelemetryBatch GetDiscardTelemetry(std::int32_t maxRecords);

  // The recent outgoing reply evidence (ParseReplyEvidenceSnapshot errors
  // pass on); empty when the driver lacks the request. Logs a change of the
  // driver's eviction count once. Only the discard analysis thread calls it.
  ReplyEvidenceSnapshot GetReplyEvidenceSnapshot();

  // Copies of the cache, taken under the mutex.
  std::vector<DriverAppIdentity> GetKnownApps() const;
  // The identities first seen since the last call (the list starts over).
  std::vector<DriverAppIdentity> TakeNewApps();
  // Taken identities whose registration failed: listed as new again.
  void ReturnNewApps(std::vector<DriverAppIdentity> apps);
  // The cached identity of database application `appDbId` gets the
  // identity id its application was promoted to.
  void PromoteIdentity(std::int64_t appDbId, std::int64_t appIdentityDbId);
  // The database ids of registered identities into the cache.
  void RecordDatabaseIds(std::span<const DriverAppIdentity> registered);
  // True when some request's identity (image path and identity SID) is not
  // among the known identities; the ask intake then refreshes node data.
  bool HasUnknownRequestIdentity(std::span<const AppFwRequest> requests) const;
  // True while identities wait for their database rows (TakeNewApps).
  bool HasNewApps() const;

 private:
  // Issues one request and waits for it; returns its Windows error with the
  // byte count in *bytes. Throws "Device is not open" and, for a success
  // reporting more than outputLength bytes, "Driver output exceeded the
  // supplied buffer".
  platform::Win32Error Issue(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                             std::uint32_t outputLength, std::uint32_t* bytes);
  void AnswerRejected(std::uint64_t requestId, std::uint32_t processId, const std::string& reason);
  // Brings the caches up to date from a checked node snapshot of `query`.
  // `highestKnown` is the highest appId the cache knew when the query was
  // built. Requires mutex_.
  void UpdateNodeCaches(std::span<const std::uint8_t> snapshot, const QUILL_NODE_SNAPSHOT& header,
                        const QUILL_NODE_QUERY& query, std::optional<std::uint32_t> highestKnown);

  // Lock order: ioLock_, then mutex_.
  std::shared_mutex ioLock_;
  mutable std::mutex mutex_;
  platform::DeviceHandle handle_;  // mutex_ (replaced only under ioLock_ held exclusively)
  bool closing_ = false;           // mutex_
  bool eventWaitsCancelled_ = false;  // mutex_
  KnownAppCache knownApps_;        // mutex_
  // Advances at every Close, so that a node snapshot read before a Close does
  // not fill the caches after it.
  std::uint64_t cacheGeneration_ = 0;  // mutex_
  // "The open driver lacks this request" marks, and the eviction count of
  // the reply evidence last logged; Open clears them.
  bool chartRangeUnsupported_ = false;      // mutex_
  bool discardsV2Unsupported_ = false;      // mutex_
  bool replyEvidenceUnsupported_ = false;   // mutex_
  std::uint64_t lastLoggedEvictions_ = 0;   // mutex_
  std::atomic<std::uint32_t> lastNodeDataSize_{0};  // of the last node snapshot read
  std::vector<std::uint8_t> discardBuffer_;  // the discard capture thread's
};

}  // namespace quill
