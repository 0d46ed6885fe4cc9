// AppDb: the service's one SQLite store, quill-stats.db in the service data
// folder. One read-write connection guarded by one plain mutex, held for the
// whole of every public operation; an operation never calls another public
// one (the lock is not recursive), shared steps are private and expect the
// lock held.
//
// Every public operation called while the database is closed (before Open,
// after Close or after a failed Open) returns its empty result and touches
// nothing. Failures raise platform::HresultError (E_FAIL) whose UTF-16
// message is the operation's own text followed by ": " and SQLite's message;
// a failed write leaves nothing of itself behind. Any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ip_address_key.h"
#include "config/security_detection_settings.h"
#include "config/sensitive_service.h"
#include "database/app_metadata_record.h"
#include "database/db_text.h"
#include "database/discard_analysis_records.h"
#include "database/discard_overview_records.h"
#include "database/discard_query_records.h"
#include "database/discard_telemetry_batch.h"
#include "database/filter_snapshot.h"
#include "database/firewall_policy_records.h"
#include "database/ip_metadata_record.h"
#include "database/ip_metadata_records.h"
#include "database/local_device_records.h"
#include "database/noise_inspection_records.h"
#include "database/observed_app.h"
#include "database/reply_evidence_snapshot.h"
#include "database/runtime_filter_attribution.h"
#include "platform/json_object.h"
#include "router/gateway_router.h"
#include "router/router_key_record.h"
#include "router/router_records.h"
#include "router/router_settings.h"
#include "database/security_event_records.h"
#include "database/service_contact_records.h"
#include "database/traffic_stats_records.h"
#include "discovery/local_device_detection.h"
#include "security/noise_pattern.h"

struct sqlite3;

namespace quill {

class Statement;
class StatementCache;
struct AppRegistration;
struct AppRegistrationBatch;

struct RemoveDeletedAppsResult {
  std::vector<std::int64_t> removedAppIdentityIds;  // archived identities, ascending
  std::vector<std::int64_t> removedAppIds;          // applications marked removed, ascending
};

class AppDb {
 public:
  // The database lives in ServicePaths::GetDataDirectory(), resolved at Open.
  AppDb();
  // The database lives in the given Windows folder.
  explicit AppDb(std::u16string dataDirectory);
  // Closes, then releases the noise-pattern list.
  ~AppDb();
  AppDb(const AppDb&) = delete;
  AppDb& operator=(const AppDb&) = delete;

  // Opens or creates the file, brings the schema to version 9 in one
  // transaction (logging "Database migration ..." lines), then refreshes the
  // identity member counts and seeds and loads the noise patterns. Does
  // nothing when open. On any failure the transaction is rolled back, the
  // object stays closed and the error names the file. A file of a newer
  // schema version is refused untouched.
  void Open();
  // Open for the service's start. A file that SQLite finds is not a
  // database or is malformed, anywhere in the open, is moved aside with its
  // -wal and -shm (database/damaged_database_files.h), said so at critical
  // level (the log and the event log, with the copy's path), and a new file
  // is opened in its place; returns the copy's path, empty when the file was
  // sound. When the move fails, the open's own error is raised. Other
  // failures (a locked file, a newer schema) as Open.
  std::u16string OpenMovingDamagedFileAside();
  // Closes the connection when open. Idempotent.
  void Close();

  // The error check of every SQLite result: OK, ROW and DONE return; any
  // other result throws SqliteError (database/sqlite_error.h: E_FAIL and the
  // result code) with `context`, then ": " and the path (with
  // the locked-file hint for BUSY and LOCKED) when a path is given, then
  // ": " and SQLite's message of `connection` when there is one.
  static void ThrowIfSqliteError(int result, sqlite3* connection, std::u16string_view context,
                                 std::u16string_view path);

  // Whether a write could begin: `Free` once another connection's write lock
  // ended (waiting for it up to the busy time-out), `Locked` while it still
  // holds, `Failed` for any other failure or a closed database. Writes
  // nothing.
  enum class WriteAccess { Free, Locked, Failed };
  WriteAccess AwaitWriteAccess();

  // --- application registry ---

  // Registers each element (path, else devicePath; both empty: skipped) and
  // writes back its appId and current appIdentityId. One transaction.
  void UpsertApps(std::vector<ObservedApp>& apps);
  // Visible applications of visible identities that were never acknowledged,
  // newest first.
  std::vector<std::int64_t> GetNewAppIds();
  // Acknowledges the identities of the given visible applications; ids of
  // unknown or removed applications write nothing.
  void AcknowledgeApp(const std::vector<std::int64_t>& appIds);
  // Marks removed the given applications whose executable was looked for
  // and not found, and archives identities left without visible members
  // (deleting only their stored firewall decision).
  RemoveDeletedAppsResult RemoveDeletedApps(const std::vector<std::int64_t>& appIds);

  // Moves the statistics still recorded under provisional identities that
  // have no members left to the identity their applications were promoted
  // to (skipping a provisional identity whose applications now sit under
  // different identities); the number of provisional identities whose rows
  // moved. Firewall decisions, approvals and acknowledgements stay. One
  // transaction.
  std::int64_t ReconcilePromotedAppStatistics();

  // --- application metadata ---

  // Replaces each record's metadata row as a whole and moves the application
  // to its promoted identity. One transaction; a record without an
  // application row fails the whole batch.
  void UpsertAppMetadata(const std::vector<AppMetadataRecord>& records);
  // Lets the service image catalog update every plain desktop program whose
  // metadata came from "win32" or "service-scm" (`applyCatalog` is the
  // catalog's Apply; it sets serviceDisplayName and source of the record it
  // gets). Stores the changed names and sources, adding 1 to their metadata
  // revision, in one transaction; returns the changed application ids.
  std::vector<std::int64_t> RefreshServiceMetadata(
      const std::function<void(AppMetadataRecord&)>& applyCatalog);
  // The resolver's work queue (removed applications included), newest first.
  std::vector<AppMetadataWorkItem> GetAppsNeedingMetadata(std::int32_t limit, std::int64_t staleBefore,
                                                          std::string_view packagePrefix,
                                                          std::string_view rulesTag);
  // Visible applications of visible identities, most recently updated first.
  std::vector<AppMetadataRecord> GetAllAppMetadata(std::int32_t limit);
  // Visible applications of visible identities whose path equals one of
  // `paths` ignoring case (platform::EqualsOrdinalIgnoreCase), each once;
  // those of one path most recently updated first. An index lookup per path.
  std::vector<AppMetadataRecord> GetAppMetadataByPaths(std::span<const std::u16string> paths);
  // The existing applications among the ids (removed ones included), each
  // once, in no promised order.
  std::vector<AppMetadataRecord> GetAppMetadataByIds(const std::vector<std::int64_t>& appIds);
  // Every member of the identity, existing executables first.
  std::vector<AppMetadataRecord> GetAppIdentityMembers(std::int64_t appIdentityId);
  // The first application whose icon token is exactly `iconToken`.
  std::optional<AppMetadataRecord> GetAppMetadataByIconToken(std::string_view iconToken);

  // --- noise patterns ---

  // The current shared list of enabled noise patterns (never null; empty
  // before the first successful Open). Callers keep their copy alive while
  // matching.
  std::shared_ptr<const std::vector<NoisePattern>> NoisePatternSnapshot() const;
  // Every rule, enabled or not, ordered by id.
  std::vector<NoisePattern> ListNoisePatterns();
  // Adds an enabled rule from the pattern's source, texts and match fields
  // (-1: any; class 0: any) and reopens every unmatched discard; the new id.
  std::int64_t InsertNoisePattern(const NoisePattern& pattern);
  // True when the rule's enabled flag changed; enabling reopens the
  // unmatched discards, disabling the ones the rule had matched.
  bool SetNoisePatternEnabled(std::int64_t patternId, bool enabled);
  // Deletes an added rule (built-in ones can only be disabled) and reopens
  // the discards it had matched; true when one was deleted.
  bool DeleteNoisePattern(std::int64_t patternId);
  // Classifies the discards of the last windowSeconds (clamped to
  // 300..172800; pending ones only unless includeResolved) against the
  // enabled rules, stores the verdicts and reports the window's totals.
  NoiseInspectionReport InspectDiscardNoise(std::int32_t windowSeconds, bool includeResolved,
                                            const std::optional<DiscardAddressFilter>& filter);

  // --- firewall policies and pending approvals ---

  // Every stored decision, in no promised order.
  std::vector<AppIdentityFirewallPolicy> GetAppIdentityFirewallPolicies();
  // The identity's decision; no value for an id below 1 or without a row.
  std::optional<AppIdentityFirewallPolicy> GetAppIdentityFirewallPolicy(std::int64_t appIdentityId);
  // Stores the decision (both 0: deletes the row) and clears the pending
  // directions it answers (1 or 2), deleting an approval left with none.
  // True when the policy row was inserted, updated or deleted. One
  // transaction; false for an id below 1.
  bool SetAppIdentityFirewallPolicy(std::int64_t appIdentityId, std::int32_t fwActionIn, std::int32_t fwActionOut);
  // Records a request, minus the directions a stored decision answers
  // (nothing left: false, nothing written). Merges into an existing
  // approval (directions only added, counts summed, firstSeen kept) and
  // keeps the five newest endpoints. True when a new approval was created.
  bool UpsertPendingFirewallApproval(const PendingFirewallApproval& request);
  // Every approval, newest first (then by id), each with its newest
  // endpoints (at most five).
  std::vector<PendingFirewallApproval> GetPendingFirewallApprovals();
  // The same order and fields without the endpoints: one read of the table.
  std::vector<PendingFirewallApproval> GetPendingFirewallApprovalsWithoutEndpoints();
  // True when the identity has an approval.
  bool IsFirewallApprovalPending(std::int64_t appIdentityId);
  // Deletes the approval and its endpoints; true when a row was deleted.
  bool DeletePendingFirewallApproval(std::int64_t appIdentityId);
  std::int64_t CountPendingFirewallApprovals();
  // Clears every pending direction that a stored decision answers and
  // deletes approvals left with none; the rows changed plus the rows
  // deleted. One transaction.
  std::int64_t ReconcilePendingFirewallApprovals();

  // --- traffic statistics ---
  // Zones: 0 local network, 1 internet. A period [periodStart, periodEnd)
  // tests bucketStart; a period whose start is not below its end gives the
  // empty result. An absent optional zone covers all zones.

  // Adds each delta to its (bucketStart, identity, zone) totals, skipping
  // identities below 1 and deltas of zero bytes. One transaction.
  void AddAppStats(const std::vector<AppStatsRow>& rows);
  // Inserts or replaces each zone's machine-wide counter. One transaction.
  void UpsertQuotaCounters(const std::vector<QuotaCounter>& counters);
  std::optional<QuotaCounter> GetQuotaCounter(std::int32_t zone);
  // Every identity's counter of the zone (1 internet, else local network),
  // removed identities included, with zone set to the code asked for.
  std::vector<AppQuotaCounter> GetAppQuotaCounters(std::int32_t zone);
  // Writes each record into its zone's columns (and the identity's
  // updatedTime), skipping identities below 1. One transaction.
  void UpdateAppQuotaCounters(const std::vector<AppQuotaCounter>& counters);
  // Starts a new period of the zone for every identity: zero bytes.
  void ResetAppQuotaCounters(std::int32_t zone, std::int64_t startTime);
  // Local calendar years of the oldest and newest bucket.
  StatsYearRange GetAppStatsYearRange();
  TrafficTotals GetAppStatsZoneUsage(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                     std::int64_t periodEnd);
  // Sums per bucket, ascending, only buckets with rows. Mode exactly
  // "month" or "year": folded into local calendar months or years (the
  // length is not used but must be above 0). Any other mode: fixed buckets
  // of bucketSeconds aligned to periodStart; a period longer than the
  // 64-bit range throws std::out_of_range there.
  std::vector<AppStatsBucket> GetAppStatsBuckets(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                 std::int64_t periodEnd, std::int64_t bucketSeconds,
                                                 std::string_view bucketMode);
  // Per-identity sums of the zone, in no promised order.
  std::vector<AppIdentityUsage> GetAppStatsUsage(std::int32_t zone, std::int64_t periodStart, std::int64_t periodEnd);
  // Per-identity sums joined with the identity and its representative
  // application, in no promised order.
  std::vector<AppStatsUsageRow> GetAppStatsUsageRows(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                     std::int64_t periodEnd);
  // Inserts each connection row, skipping ids below 1 and empty buckets.
  // One transaction.
  void InsertCnnStats(const std::vector<CnnStatsRow>& rows);
  // Streams, in ascending bucketStart order, every connection row that
  // overlaps the period and starts at most one day before it, to the
  // callback (may be null: rows are only counted). The callback runs under
  // the lock; an exception it throws ends the scan and propagates.
  CnnReportScanTiming ForEachCnnStatsReportRow(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                               std::int64_t periodEnd, CnnStatsReportCallback callback,
                                               void* context);
  // The distinct non-empty user SIDs of the connection rows, ascending.
  std::vector<std::u16string> GetCnnUserSids();
  // The inbound TCP contacts with traffic of the connection rows updated at
  // or after `since` (Unix seconds): one per family, addresses, local port
  // and application, newest first, at most ObservedConnections::kMaxRows,
  // with the application's display name. Static: its own query-only
  // connection to the file in ServicePaths::GetDataDirectory(), closed on
  // every path; takes no lock. Throws E_FAIL with the path for SQLite
  // failures, std::runtime_error for a row of a bad family or address.
  static ObservedConnections ReadServiceContacts(std::int64_t since);

  // --- address metadata and user names ---

  // Stores each record of family 4 or 6 with all four texts non-empty: a
  // new key inserts, an existing one takes name, confidence, lastSeen and
  // expiresAt and adds the hit count (at least 1), keeping id and
  // firstSeen. True when at least one record was written. One transaction.
  bool UpsertIpMetadata(const std::vector<IpMetadataRecord>& records);
  // Every key of family 4 or 6 maps to all its names (expired included),
  // best first; an address without names maps to an empty list.
  std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher> GetIpMetadataForAddresses(
      const std::vector<IpAddressKey>& keys);
  // One page of the address-name list in a total order, with the count of
  // matching rows and every source of the table.
  IpMetadataPage ListIpMetadata(const IpMetadataListQuery& query);
  IpMetadataSummary GetIpMetadataSummary();
  // Distinct names seen by the browser extension.
  std::int64_t CountBrowserIpMetadataDomains();
  // The newest lastSeen of the browser's names; no value without any.
  std::optional<std::int64_t> GetBrowserIpMetadataLastSeen();
  // True when the address (family 4 or 6) has a name that never expires or
  // expires after `now`.
  bool HasFreshIpMetadata(const IpAddressKey& key, std::int64_t now);
  // Every cached user name with a non-empty SID, ordered by SID.
  std::vector<UserNameRecord> GetUserNames();
  // Inserts or replaces each record with a non-empty SID. One transaction.
  void UpsertUserNames(const std::vector<UserNameRecord>& records);

  // --- filter snapshots and runtime filter attribution ---

  // Adds 1 to the stored filter catalog epoch (the first gives 1) and
  // returns it, in 1..2147483647. Unlike the other operations it fails
  // when the database is closed (E_FAIL); past the range it raises
  // std::runtime_error "Filter catalog epoch exhausted" and the stored
  // value stays.
  std::uint32_t AdvanceFilterCatalogEpoch();
  // Stores each snapshot by its id. An existing row is replaced only while
  // it is unresolved, has the same filterId and an empty or the same
  // filterKey, so a resolved snapshot is final. All or nothing.
  void SaveFilterSnapshots(const std::vector<FilterSnapshot>& snapshots);
  // Applies the changes in order: installedTime of 1 or more installs (a
  // known (filterId, installedTime) is replaced and active again), 0
  // retires the filter's active rows at retiredTime. All or nothing.
  void RecordRuntimeFilterAttribution(const std::vector<RuntimeFilterAttribution>& changes);
  // Stamps every active row with `retiredTime`; nothing for 0 or less.
  void RetireActiveRuntimeFilterAttributions(std::int64_t retiredTime);
  // Every row, ordered by filterId, then installedTime. A stored row of the
  // wrong type or range fails the whole read (E_FAIL).
  std::vector<RuntimeFilterAttribution> GetRuntimeFilterAttributions();

  // --- discard telemetry ---
  // Retention: retentionHours clamped to 1..720; chatterRetentionHours (-1:
  // the same) for events recognized as noise, at most the retention;
  // maxRows clamped to 10000..2000000, beyond which recognized noise goes
  // first, then the oldest, never rows that back an open port-scan or probe
  // event.

  // Stores the batch's events, filter activity, capture counters and loss
  // interval, and prunes (at most every 300 s) in the same transaction.
  // Nothing for a batch without records, drops or coalesced events.
  void InsertDiscardTelemetry(const DiscardTelemetryBatch& batch, std::int32_t retentionHours,
                              std::int32_t chatterRetentionHours, std::int32_t maxRows);
  // Prunes at once.
  void PruneDiscardTelemetry(std::int32_t retentionHours, std::int32_t chatterRetentionHours, std::int32_t maxRows);

  // --- discard queries ---
  // Windows are clamped to 300..172800 s; returned times are Unix seconds.

  // Matching events, largest id first, at most the clamped limit.
  std::vector<DiscardEventRecord> ListDiscardEvents(const DiscardQuery& query);
  std::int64_t CountDiscardEvents(const DiscardQuery& query);
  // Matching events grouped by direction, zone, layer, family, protocol,
  // remote address, service port (local inbound, remote outbound), identity
  // and process path; newest first, each with its newest event.
  std::vector<DiscardGroupRecord> ListDiscardGroups(const DiscardQuery& query);
  std::int64_t CountDiscardGroups(const DiscardQuery& query);
  std::optional<DiscardEventRecord> GetDiscardEvent(std::int64_t id);
  // Totals, per-layer counts, top 8 local ports, remotes and programs, and
  // a histogram of at most 64 buckets of at least 60 s.
  DiscardSummary GetDiscardSummary(std::int32_t windowSeconds);
  // The last day's inbound local-network attempts of one host (on one
  // interface unless 0) per local port; at most 50, most first.
  std::vector<DiscardInboundAttempt> GetInboundDiscardSummary(std::int32_t addressFamily, const std::uint8_t* address,
                                                              std::size_t length, std::uint32_t interfaceIndex);
  // The last day's outbound attempts of exactly this program path per
  // destination; at most 50, most first.
  std::vector<DiscardOutboundAttempt> GetOutboundDiscardSummary(std::string_view processPath);
  std::optional<DiscardTelemetryStats> GetDiscardTelemetryStats();
  // The 10 filters seen most recently within the window.
  std::vector<DiscardFilterActivityRecord> GetDiscardFilterActivity(std::int32_t windowSeconds);
  // The snapshot with that id on the given connection (the caller holds the
  // lock for the main one); no value for 0 or an unknown id.
  static std::optional<FilterSnapshot> ReadFilterSnapshot(sqlite3* connection, std::uint64_t snapshotId);
  // The same on the main connection under the lock; no value while closed.
  std::optional<FilterSnapshot> GetFilterSnapshot(std::uint64_t snapshotId);

  // The overview of the window (clamped to 300..172800 s) from one
  // consistent snapshot, read on a private query-only connection so that
  // writers of the main connection are neither blocked nor seen half-way.
  // Group lists hold at most 50 entries, the rule list 500. Raises E_FAIL
  // (with the path for a locked file) on any read failure.
  DiscardOverview GetDiscardOverview(std::int32_t windowSeconds);

  // --- discard analysis ---

  // Validates and installs the detection thresholds and the watched
  // services (std::invalid_argument with the validator's sentence; nothing
  // changes). Also while closed; the enabled services go to the
  // connection's table when open.
  void ConfigureDiscardAnalysis(const SecurityDetectionSettings& settings,
                                const std::vector<SensitiveService>& services);
  // One pass: finds hosts that probe or scan closed ports or watched
  // services from the local network, leaves out noise and late replies
  // (fetchReplyEvidence, may be empty, runs without the lock) and records
  // security events; prunes the events. A settings change while the
  // evidence is fetched ends the pass without a write.
  void RunDiscardAnalysis(const std::function<ReplyEvidenceSnapshot()>& fetchReplyEvidence);

  // --- discovery runs ---

  // Stores a new run ("running" for an empty status) and returns its id.
  std::int64_t InsertLocalDiscoveryRun(const LocalDiscoveryRun& run);
  // Records the end of the run with run.id ("completed" for an empty
  // status); nothing for an id below 1 or without a row.
  void CompleteLocalDiscoveryRun(const LocalDiscoveryRun& run);

  // --- local devices ---
  // `now` is Unix seconds; a device is online when it was last shown online
  // at most 600 s before it. Only devices with status "live" are listed.

  // All live devices, the online ones, those first seen at or after
  // newSince, and those still waiting for their first identification.
  LocalDeviceCounts GetLocalDeviceCounts(std::int64_t now, std::int64_t newSince);
  // Live devices, newest lastSeen first; limit clamped to 1..2000.
  std::vector<LocalDeviceRecord> ListLocalDevices(std::int64_t now, std::int32_t limit);
  // The device of any status with its identifiers, services, facts and
  // addresses; no value for an id below 1 or without a row.
  std::optional<LocalDeviceDetail> GetLocalDeviceDetail(std::int64_t id, std::int64_t now);
  std::optional<LocalDiscoveryRun> GetLatestLocalDiscoveryRun();
  // The confirmed hardware address of an address on the interface (0: any;
  // rows on interface 0 match every interface). Two hardware addresses
  // that the exact interface does not tell apart set `ambiguous` and give
  // no value.
  std::optional<AddressBinding> LookupAddressBinding(std::uint32_t interfaceIndex, std::int32_t addressFamily,
                                                     const std::uint8_t* address, std::size_t length,
                                                     bool& ambiguous);

  // Correlates the batch's observations with the stored devices and stores
  // them with their facts, the address bindings they confirm and the
  // security events they raise, in one transaction: all or nothing.
  // Returns, in order, the address-only observations that no single live
  // device answers for; those are not stored.
  std::vector<LocalDeviceDetection> UpsertLocalDeviceDetections(const std::vector<LocalDeviceDetection>& detections);
  // The device addresses a compose job enriches (stale devices only when
  // staleOnly; limit clamped to 1..4096), one per address and interface,
  // stale and recent first; deviceIds gets the devices behind them,
  // ascending. Raises on a failed read.
  std::vector<LocalDeviceDetection> GetComposeCandidates(bool staleOnly, std::int32_t limit,
                                                         std::vector<std::int64_t>& deviceIds);
  // Clears the stale mark of the listed devices that own one of the
  // detections' addresses. One transaction.
  void MarkDevicesComposed(const std::vector<LocalDeviceDetection>& detections, std::int64_t composedAt,
                           const std::vector<std::int64_t>& deviceIds);
  // Deletes the detection rows older than the newest `keep`; a failure is
  // ignored. Nothing while closed.
  void TrimLocalDeviceDetections(std::int64_t keep);
  // Merges exact aliases, then removes bare endpoints, devices that only
  // show this computer's own addresses and anonymous devices unseen for 30
  // days, and the identifiers of finished runs. One transaction.
  LocalDevicePruneStats PruneLocalDevices(const std::vector<OwnDeviceAddress>& ownAddresses);

  // --- router watch ---
  // Errors: std::invalid_argument with the texts the desktop program shows;
  // std::runtime_error "Router storage: " with SQLite's message, or "Router
  // storage is unavailable." while closed.

  // Remembers the reachable routers (a new MAC with notifyMacChanges 0 when
  // locally administered, else 1); a known MAC keeps the user's choice.
  void UpsertRouterDevices(const std::vector<GatewayRouter>& routers);
  void SetRouterMacNotifications(const std::string& mac, bool enabled);
  // The defaults when none are stored.
  RouterSettings GetRouterSettings();
  void SaveRouterSettings(const RouterSettings& settings);
  // Every stored key, by id.
  std::vector<RouterKeyRecord> ListRouterKeys();
  // The "router.status" document: 32 keys and routers from the offset (0 to
  // 16384), the key's history on the first page only.
  std::string GetRouterStatusJson(std::int64_t keyId, std::int64_t offset);
  // Makes the observed fingerprint the confirmed one when the revision is
  // still current; one transaction with its "accepted" history row.
  void AcceptRouterKey(std::int64_t keyId, const std::string& fingerprint, std::int64_t revision);
  // One of the six router detection categories, exactly.
  void SetRouterDetectionEnabled(const std::string& category, bool enabled);
  // Deletes the MAC's keys and their history; a former gateway loses its
  // remembered row too, a current one with an unreviewed key change nothing.
  void ForgetRouter(const std::string& mac, bool isCurrentGateway);
  // One probe result of the endpoint, assessed, stored and raised as events
  // in one transaction that commits only while `stillCurrent` (may be empty)
  // says yes; `state` changes only after the commit. True when committed and
  // the endpoint is to be checked again soon.
  bool RecordRouterKeyObservations(const RouterEndpoint& endpoint, RouterEndpointState& state,
                                   const RouterObservation& observation, const std::function<bool()>& stillCurrent);

  // --- device and application references ---

  // The one live device that owns the address on the interface (0: any;
  // rows on interface 0 match every interface); with a hardware address
  // (length 0: none) only a device whose row and best address carry it. No
  // value when none or two answer.
  std::optional<DeviceRef> LookupDeviceRef(std::int32_t addressFamily, const std::uint8_t* address, std::size_t length,
                                           std::uint32_t interfaceIndex, const std::uint8_t* mac,
                                           std::size_t macLength);
  // For each key some live device owns: that device (one with a hardware
  // address first, then the newest address row).
  std::unordered_map<IpAddressKey, DeviceRef, IpAddressKeyHasher> LookupDeviceRefs(
      const std::vector<IpAddressKey>& keys);
  // One result per source, in order: its hardware address (given, or that
  // of an unambiguous binding that never changed) and, when wanted, its
  // device.
  std::vector<ProbeSourceRef> LookupProbeSourceRefs(const std::vector<ProbeSource>& sources);
  // The name and icon of the newest application registered at the path
  // (ASCII letters compared without case).
  std::optional<AppRef> LookupAppRef(std::string_view path);

  // --- security events ---

  // The age (days) and count bounds of the prune; set from the settings at
  // start, clamped to 1..3650 and 500..200000 when the prune runs.
  void SetSecurityEventRetention(std::int32_t retentionDays, std::int32_t maxRows);
  // Events with minSeverity <= severity <= maxSeverity, newest lastSeen
  // first; limit clamped to 1..5000.
  std::vector<LocalSecurityEventRecord> GetSecurityEvents(std::int32_t minSeverity, std::int32_t maxSeverity,
                                                          std::int32_t limit);
  // The device's 50 newest events; empty for an id below 1.
  std::vector<LocalSecurityEventRecord> GetDeviceSecurityEvents(std::int64_t deviceId);
  std::optional<LocalSecurityEventRecord> GetSecurityEvent(std::int64_t id);
  // Each update stands alone; the number of existing events among the ids.
  std::int64_t AcknowledgeSecurityEvents(const std::vector<std::int64_t>& ids);
  std::int64_t MuteSecurityEvents(const std::vector<std::int64_t>& ids, bool muted);
  // Stores the service's analysis of the event; true when it exists.
  bool SetSecurityEventAnalysis(std::int64_t id, std::int32_t analysisStatus, std::string_view analysisJson,
                                std::int64_t analyzedAt);
  // Takes every notice recorded since the last call, in order.
  std::vector<SecurityEventNotice> TakeSecurityEventNotices();
  // The number of events below kNotifySeverity and of those neither
  // acknowledged nor muted; zeros when the count cannot be read (it only
  // annotates a list).
  SecurityEventCounts CountInformationEvents();
  // The ids of every event neither acknowledged nor muted, ascending.
  std::vector<std::int64_t> GetUnacknowledgedSecurityEventIds();

 private:
  friend class AppDbTestPeer;
  friend class LocalDeviceBatch;

  // The folder and the Windows path of the database file.
  std::u16string DataFolder() const;
  std::u16string DatabaseFilePath() const;

  // Open's steps; the lock is held.
  void OpenLocked();
  void ConfigureAndMigrate(const std::u16string& path);
  std::int64_t ReadSchemaVersion(const std::u16string& path);
  void Initialize(std::int64_t version, const std::u16string& path);

  // Router storage; the lock is held and, for writes, a transaction is open.
  void BackfillRouterObservedKeys();
  bool IsRouterMacNotifyEnabled(const std::uint8_t* mac, std::size_t count);
  // "Router key no longer exists." when there is no such row.
  RouterKeyRecord ReadRouterKey(std::int64_t keyId);
  // Updates the row of a stored key, or inserts a new one and sets its id.
  void SaveRouterKey(RouterKeyRecord& key);
  void InsertRouterKeyHistory(std::int64_t keyId, std::int64_t observedAt, const platform::JsonObject& evidence);

  // Identity steps; the lock is held and, for writes, a transaction is open.
  std::int64_t EnsureAppIdentity(std::string_view kind, std::string_view key);
  // The id of the identity (kind, key) and whether it is archived; raises
  // when there is none.
  std::int64_t FindAppIdentity(std::string_view kind, std::string_view key, bool* archived);
  void UnarchiveAppIdentity(std::int64_t appIdentityId);
  void RefreshAppIdentityMemberCounts();
  // The same for the listed identities only: after a registration batch or
  // a metadata upsert, the only ones whose membership it can have changed.
  void RefreshAppIdentityMemberCounts(std::vector<std::int64_t> identityIds);

  // Registration steps of UpsertApps, one chunk of applications at a time
  // (app_db_registration.cc); the lock is held and the batch's transaction
  // is open.
  void RegisterChunk(AppRegistrationBatch& batch, std::span<AppRegistration> chunk);
  // Inserts the chunk's rows as new ones and reads their ids back; false
  // when a row existed (the chunk then needs the upsert).
  bool InsertNewIdentities(AppRegistrationBatch& batch, std::span<AppRegistration> chunk);
  bool InsertNewApps(AppRegistrationBatch& batch, std::span<AppRegistration> chunk);
  void UpsertIdentities(std::span<AppRegistration> chunk);
  void UpsertAppRows(std::span<AppRegistration> chunk);
  // Repairs a row without identity, writes the ids back, unarchives.
  void FinishRegistration(const AppRegistrationBatch& batch, AppRegistration& registration);
  void InitializeAppMetadataRows(std::span<const AppRegistration> chunk);
  // The highest identity and application ids so far (ids are never reused).
  std::pair<std::int64_t, std::int64_t> HighestIdentityAndAppIds();
  std::int64_t EnsurePromotedAppIdentity(const AppMetadataRecord& record);
  // The identity the application left, 0 when it did not move.
  std::int64_t MoveAppToIdentity(std::int64_t appId, std::int64_t newIdentityId);
  void MovePendingApproval(std::int64_t appId, std::int64_t oldId, std::int64_t newId, std::int64_t oldCount);
  void MoveStatistics(std::int64_t appId, std::int64_t oldId, std::int64_t newId);

  // Metadata readers' shared query; the lock is held.
  std::vector<AppMetadataRecord> ReadMetadataRecords(const std::string& sql, std::u16string_view prepareError,
                                                     std::u16string_view queryError,
                                                     const std::vector<std::int64_t>& ids,
                                                     std::u16string_view bindError);
  std::vector<AppMetadataRecord> ReadMetadataRecords(Statement& query, std::u16string_view queryError,
                                                     const std::vector<std::int64_t>& ids,
                                                     std::u16string_view bindError);

  // Noise patterns; the lock is held.
  void SeedBuiltinNoisePatterns();
  void ReloadNoisePatterns();

  // Discard-analysis steps; the lock is held (and for detection the pass's
  // transaction is open). `now` is 100-ns system time.
  DiscardAnalysisCandidates CollectDiscardAnalysisCandidates(std::int64_t now);
  void DetectDiscardThreats(const DiscardAnalysisCandidates& candidates, std::int64_t now,
                            const std::optional<ReplyEvidenceSnapshot>& evidence);

  // The discard prune inside the caller's transaction; skipped within 300 s
  // of the last one unless forced.
  void PruneDiscardTelemetryLocked(std::int64_t nowFileTime, std::int32_t retentionHours,
                                   std::int32_t chatterRetentionHours, std::int32_t maxRows, bool forced);

  // Device alias merges (app_db_device_merge.cc, app_db_device_aliases.cc);
  // the lock is held and the caller's transaction is open. A batchEnd of 0
  // covers the whole store, a cutoff of 0 sets no age limit.
  void MergeProvisionalLocalDevice(std::int64_t sourceId, std::int64_t targetId);
  bool TryMergeProtocolAlias(std::int64_t sourceId, std::int64_t targetId);
  LocalDevicePruneStats ReconcileExactProvisionalAliases(std::int64_t batchStart, std::int64_t batchEnd);
  LocalDevicePruneStats ReconcileExactDescriptiveAliases(std::int64_t cutoff, std::int64_t batchStart,
                                                         std::int64_t batchEnd);
  // The counts of the device's detections, address rows and security
  // events, added to the stats before a merge.
  void CountMergedRows(std::int64_t sourceId, LocalDevicePruneStats& stats, std::u16string_view prepareError,
                       std::u16string_view bindError, std::u16string_view countError);

  // Security-event steps of the detectors' writes; the lock is held and the
  // caller's transaction is open. Recording coalesces the observation into
  // its event and appends a notice; pruning runs at most every 300 s.
  SecurityEventWrite RecordSecurityEvent(const LocalSecurityEvent& event);
  void PruneSecurityEvents(std::int64_t now);
  // The events of a reader's query (bound by `bind`); raises on failure.
  std::vector<LocalSecurityEventRecord> ReadSecurityEvents(std::string_view where, std::u16string_view prepareError,
                                                           const std::function<void(Statement&)>& bind);

  std::optional<std::u16string> dataDirectory_;  // empty: the service data folder

  mutable std::mutex mutex_;
  // Guarded by mutex_: null while closed.
  sqlite3* db_ = nullptr;
  // Guarded by mutex_: statements of the per-row steps; emptied before close.
  std::unique_ptr<StatementCache> cache_;
  // Guarded by mutex_: whether the last registration chunk held only new
  // applications and identities; the next one then tries the cheaper
  // insert of new rows first.
  bool registrationsNew_ = true;
  // Guarded by mutex_: replaced as a whole, never changed in place.
  std::shared_ptr<const std::vector<NoisePattern>> noisePatterns_;
  // Guarded by mutex_: the security-event bounds and the notices not yet
  // published.
  std::int32_t securityEventRetentionDays_ = 90;
  std::int32_t securityEventMaxRows_ = 5000;
  std::vector<SecurityEventNotice> securityEventNotices_;
  // Guarded by mutex_: steady-clock times of the last prunes; unset at start.
  std::optional<std::chrono::steady_clock::time_point> lastSecurityEventPrune_;
  std::optional<std::chrono::steady_clock::time_point> lastDiscardPrune_;
  // Guarded by mutex_: the thresholds and watched services of the discard
  // analysis.
  SecurityDetectionSettings discardAnalysis_;
  std::vector<SensitiveService> sensitiveServices_;
};

}  // namespace quill
