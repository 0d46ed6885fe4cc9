// The compose job's side of the inventory: the device addresses to enrich,
// chosen in memory in one pass over the live address rows, and the stale
// mark cleared for the devices behind the enriched addresses.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

constexpr std::int32_t kComposeEvidence = 40;

struct ComposeCandidate {
  LocalDeviceDetection detection;
  std::int64_t rowLastSeen = 0;
  std::int64_t deviceLastSeen = 0;
  std::int64_t rowId = 0;
  bool stale = false;
  std::vector<std::int64_t> deviceIds;
};

std::string AddressKey(const LocalDeviceDetection& d) {
  return std::to_string(d.addressFamily) + ":" + LowerHex(d.ipAddr.data(), d.ipAddr.size());
}

std::string InterfaceKey(const LocalDeviceDetection& d) {
  return AddressKey(d) + ":" + std::to_string(d.interfaceIndex);
}

// Which row of one address and interface speaks for it.
bool IsBetterRow(const ComposeCandidate& row, const ComposeCandidate& current) {
  if (row.detection.hasMac != current.detection.hasMac) return row.detection.hasMac;
  if (row.rowLastSeen != current.rowLastSeen) return row.rowLastSeen > current.rowLastSeen;
  if (row.deviceLastSeen != current.deviceLastSeen) return row.deviceLastSeen > current.deviceLastSeen;
  return row.rowId > current.rowId;
}

bool ComposesFirst(const ComposeCandidate& a, const ComposeCandidate& b) {
  if (a.stale != b.stale) return a.stale;
  if (a.rowLastSeen != b.rowLastSeen) return a.rowLastSeen > b.rowLastSeen;
  if (a.detection.hasMac != b.detection.hasMac) return a.detection.hasMac;
  const bool aInterface = a.detection.interfaceIndex != 0;
  if (aInterface != (b.detection.interfaceIndex != 0)) return aInterface;
  if (a.detection.detectionTime != b.detection.detectionTime)
    return a.detection.detectionTime > b.detection.detectionTime;
  return a.rowId > b.rowId;
}

ComposeCandidate ReadCandidate(const Statement& row) {
  ComposeCandidate c;
  c.deviceIds.push_back(row.ColumnInt64(0));
  LocalDeviceDetection& d = c.detection;
  d.source = "compose";
  d.reason = "compose";
  d.evidenceLevel = kComposeEvidence;
  d.online = false;
  d.addressFamily = static_cast<std::int32_t>(row.ColumnInt64(1));
  ReadBlobColumn16(row, 2, d.ipAddr);
  d.interfaceLuid = static_cast<std::uint64_t>(row.ColumnInt64(3));
  d.interfaceIndex = static_cast<std::uint32_t>(row.ColumnInt64(4));
  d.macLength = static_cast<std::uint32_t>(ReadBlobColumn32(row, 5, d.macAddr));
  d.hasMac = d.macLength > 0;
  c.rowLastSeen = row.ColumnInt64(6);
  c.deviceLastSeen = row.ColumnInt64(7);
  d.detectionTime = c.deviceLastSeen;
  c.rowId = row.ColumnInt64(8);
  c.stale = row.ColumnInt64(9) == 1;
  return c;
}

// Folds the interface-0 candidate of an address into its one candidate on
// a real interface.
void FoldWildcard(ComposeCandidate& into, ComposeCandidate& wildcard) {
  into.deviceIds.insert(into.deviceIds.end(), wildcard.deviceIds.begin(), wildcard.deviceIds.end());
  if (!into.detection.hasMac && wildcard.detection.hasMac) {
    into.detection.hasMac = true;
    into.detection.macAddr = wildcard.detection.macAddr;
    into.detection.macLength = wildcard.detection.macLength;
  }
  into.rowLastSeen = std::max(into.rowLastSeen, wildcard.rowLastSeen);
  into.detection.detectionTime = std::max(into.detection.detectionTime, wildcard.detection.detectionTime);
  into.rowId = std::max(into.rowId, wildcard.rowId);
  into.stale = into.stale || wildcard.stale;
}

}  // namespace

std::vector<LocalDeviceDetection> AppDb::GetComposeCandidates(bool staleOnly, std::int32_t limit,
                                                              std::vector<std::int64_t>& deviceIds) {
  std::lock_guard lock(mutex_);
  deviceIds.clear();
  if (db_ == nullptr) return {};
  std::vector<ComposeCandidate> candidates;
  {
    std::unordered_map<std::string, std::size_t> byInterface;
    Statement rows(db_,
                   "SELECT a.deviceId, a.addressFamily, a.ipAddr, a.interfaceLuid, a.interfaceIndex, "
                   "COALESCE(a.macAddr, d.bestMacAddr), a.lastSeen, d.lastSeen, a.id, d.descriptiveStale FROM "
                   "localDeviceAddresses a JOIN localDevices d ON d.id = a.deviceId WHERE d.status = 'live' AND "
                   "(?1 = 0 OR d.descriptiveStale = 1);",
                   u"Failed to prepare device compose candidates");
    rows.BindInt64(1, staleOnly ? 1 : 0, u"Failed to bind device compose candidates");
    while (rows.Step(u"Failed to read device compose candidates")) {
      ComposeCandidate row = ReadCandidate(rows);
      const auto [it, added] = byInterface.emplace(InterfaceKey(row.detection), candidates.size());
      if (added) {
        candidates.push_back(std::move(row));
        continue;
      }
      ComposeCandidate& current = candidates[it->second];
      current.deviceIds.push_back(row.deviceIds.front());
      current.stale = current.stale || row.stale;
      if (IsBetterRow(row, current)) {
        current.detection = row.detection;
        current.rowLastSeen = row.rowLastSeen;
        current.rowId = row.rowId;
      }
    }
  }
  std::unordered_map<std::string, std::vector<std::size_t>> byAddress;
  for (std::size_t i = 0; i < candidates.size(); ++i) byAddress[AddressKey(candidates[i].detection)].push_back(i);
  std::vector<bool> dropped(candidates.size(), false);
  for (const auto& [key, group] : byAddress) {
    if (group.size() != 2) continue;
    const bool firstWildcard = candidates[group[0]].detection.interfaceIndex == 0;
    const bool secondWildcard = candidates[group[1]].detection.interfaceIndex == 0;
    if (firstWildcard == secondWildcard) continue;
    const std::size_t wildcard = firstWildcard ? group[0] : group[1];
    FoldWildcard(candidates[firstWildcard ? group[1] : group[0]], candidates[wildcard]);
    dropped[wildcard] = true;
  }
  std::vector<ComposeCandidate*> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!dropped[i]) kept.push_back(&candidates[i]);
  }
  const std::size_t count = std::min<std::size_t>(kept.size(), std::clamp(limit, 1, 4096));
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(),
                    [](const ComposeCandidate* a, const ComposeCandidate* b) { return ComposesFirst(*a, *b); });
  std::vector<LocalDeviceDetection> detections;
  for (std::size_t i = 0; i < count; ++i) {
    detections.push_back(kept[i]->detection);
    deviceIds.insert(deviceIds.end(), kept[i]->deviceIds.begin(), kept[i]->deviceIds.end());
  }
  std::sort(deviceIds.begin(), deviceIds.end());
  deviceIds.erase(std::unique(deviceIds.begin(), deviceIds.end()), deviceIds.end());
  return detections;
}

void AppDb::MarkDevicesComposed(const std::vector<LocalDeviceDetection>& detections, std::int64_t composedAt,
                                const std::vector<std::int64_t>& deviceIds) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || detections.empty() || deviceIds.empty()) return;
  Statement mark(db_,
                 "UPDATE localDevices SET descriptiveStale = 0, descriptiveComposedAt = ?1 WHERE id IN (SELECT value "
                 "FROM json_each(?5)) AND id IN (SELECT deviceId FROM localDeviceAddresses WHERE addressFamily = ?2 "
                 "AND ipAddr = ?3 AND (interfaceIndex = ?4 OR (?4 <> 0 AND interfaceIndex = 0)));",
                 u"Failed to prepare device compose mark");
  const std::string ids = fmt::format("[{}]", fmt::join(deviceIds, ","));
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin device compose mark");
  for (const LocalDeviceDetection& detection : detections) {
    mark.Reset();
    mark.BindInt64(1, composedAt, u"Failed to bind compose time");
    mark.BindInt64(2, detection.addressFamily, u"Failed to bind compose address family");
    mark.BindBlob(3, detection.ipAddr.data(), AddressLength(detection.addressFamily));
    mark.BindInt64(4, detection.interfaceIndex, u"Failed to bind compose interface");
    mark.BindUtf8Text(5, ids);
    mark.Step(u"Failed to mark device composed");
  }
  transaction.Commit(u"Failed to commit device compose mark");
}

}  // namespace quill

namespace quill {

void AppDb::TrimLocalDeviceDetections(std::int64_t keep) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return;
  try {
    Statement trim(db_,
                   "DELETE FROM localDeviceDetections WHERE id < (SELECT MIN(id) FROM (SELECT id FROM "
                   "localDeviceDetections ORDER BY id DESC LIMIT ?1));",
                   u"Failed to prepare device detection trim");
    trim.BindInt64(1, keep, u"Failed to bind device detection trim");
    trim.Step(u"Failed to trim device detections");
  } catch (...) {
    // The newest rows stay either way; a failed trim waits for the next compose.
  }
}

}  // namespace quill
