#include "realtime/snapshot_assembly.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "realtime/little_endian.h"

namespace quill::ui_lib::realtime {
namespace {

enum : std::size_t {
  kRowCount = 16,
  kTotalRows = 20,
  kFirstRow = 24,
  kViewKind = 28,
  kSnapshotTime = 64,
  kZone = 72,
  kReserved = 76,
};

enum : std::size_t {
  kIdentityId = 0,
  kRowIdentity = 16,
  kFlags = 28,
  kActiveCount = 32,
  kDirection = 44,
  kProtocol = 48,
  kIpVersion = 52,
  kLocalPort = 56,
  kRemotePort = 60,
  kBytesReceived = 96,
  kBytesSent = 104,
  kReceiveRate = 112,
  kSendRate = 120,
  kReceiveRateTime = 128,
  kSendRateTime = 136,
  kLastReceived = 144,
  kLastSent = 152,
};

constexpr std::uint32_t kConnectionsView = 4;
constexpr std::uint32_t kAppsView = 2;
constexpr std::uint32_t kArrivalFlags = 0x0001000F;
constexpr std::uint32_t kDriverMark = 0x10000;
constexpr std::uint32_t kRecentReceived = 0x100;
constexpr std::uint32_t kRecentSent = 0x200;
// Under 5 seconds, in 100-ns units.
constexpr std::uint64_t kFreshAge = 49'999'999;

using Row = std::array<std::uint8_t, kSnapshotRowSize>;

std::uint32_t U32(const std::uint8_t* bytes, std::size_t offset) { return LoadLe<std::uint32_t>(bytes, offset); }
std::uint64_t U64(const std::uint8_t* bytes, std::size_t offset) { return LoadLe<std::uint64_t>(bytes, offset); }

bool IsValidHeader(std::span<const std::uint8_t> chunk) {
  const std::uint8_t* header = chunk.data();
  const std::uint32_t rows = U32(header, kRowCount);
  const std::uint32_t total = U32(header, kTotalRows);
  const std::uint32_t first = U32(header, kFirstRow);
  const std::uint32_t view = U32(header, kViewKind);
  return std::memcmp(header, "QMRT", 4) == 0 && U32(header, 4) == 1 && U32(header, 8) == kSnapshotHeaderSize &&
         U32(header, 12) == kSnapshotRowSize && (view == kConnectionsView || view == kAppsView) &&
         U32(header, kZone) <= 2 && U32(header, kReserved) == 0 && total <= kMaxSnapshotRows && first <= total &&
         rows <= total - first && chunk.size() == kSnapshotHeaderSize + kSnapshotRowSize * std::size_t{rows} &&
         (rows != 0 || first == total);
}

bool IsValidRow(const std::uint8_t* row) {
  const std::uint32_t ipVersion = U32(row, kIpVersion);
  return (U32(row, kFlags) & ~kArrivalFlags) == 0 && U32(row, kDirection) <= 1 && U32(row, kProtocol) <= 255 &&
         (ipVersion == 0 || ipVersion == 4 || ipVersion == 6) && U32(row, kLocalPort) <= 65535 &&
         U32(row, kRemotePort) <= 65535;
}

std::size_t RowsHeld(const std::vector<std::uint8_t>& download) {
  return (download.size() - kSnapshotHeaderSize) / kSnapshotRowSize;
}

// The age of `time` at the snapshot; 0 for a time after it.
std::uint64_t Age(std::uint64_t snapshotTime, std::uint64_t time) {
  return snapshotTime > time ? snapshotTime - time : 0;
}

// Marks recent traffic of one direction and clears its rate when stale.
std::uint32_t MarkDirection(std::uint8_t* row, std::uint64_t snapshotTime, bool live, std::size_t lastTraffic,
                            std::size_t rateTime, std::size_t rate, std::uint32_t mark) {
  const std::uint64_t last = U64(row, lastTraffic);
  if (last != 0 && Age(snapshotTime, last) <= kFreshAge && live) {
    if (Age(snapshotTime, U64(row, rateTime)) > kFreshAge) StoreLe<std::uint64_t>(row, rate, 0);
    return mark;
  }
  StoreLe<std::uint64_t>(row, rate, 0);
  return 0;
}

void MarkRecentTraffic(std::uint8_t* row, std::uint64_t snapshotTime, bool live) {
  std::uint32_t flags = U32(row, kFlags);
  flags |= MarkDirection(row, snapshotTime, live, kLastReceived, kReceiveRateTime, kReceiveRate, kRecentReceived);
  flags |= MarkDirection(row, snapshotTime, live, kLastSent, kSendRateTime, kSendRate, kRecentSent);
  StoreLe<std::uint32_t>(row, kFlags, flags);
}

template <typename Value>
bool AddInto(std::uint8_t* into, const std::uint8_t* from, std::size_t offset) {
  const Value sum = static_cast<Value>(LoadLe<Value>(into, offset) + LoadLe<Value>(from, offset));
  if (sum < LoadLe<Value>(into, offset)) return false;
  StoreLe<Value>(into, offset, sum);
  return true;
}

// The apps view's tables: one entry per application identity (the computer
// rows of both zones add up under id 0) and the computer rows by zone.
class AppsMerge {
 public:
  explicit AppsMerge(std::size_t rows) { index_.reserve(rows); }

  std::optional<std::string> AddComputerRow(const std::uint8_t* row) {
    const std::uint64_t zone = U64(row, kRowIdentity);
    if ((zone != 1 && zone != 2) || computers_.count(zone) != 0) return "Invalid computer traffic zone";
    std::memcpy(computers_[zone].data(), row, kSnapshotRowSize);
    return std::nullopt;
  }

  std::optional<std::string> Merge(std::uint8_t* row) {
    const std::uint64_t id = U64(row, kIdentityId);
    StoreLe<std::uint64_t>(row, kRowIdentity, id);
    const auto [found, added] = index_.try_emplace(id, apps_.size());
    if (added) {
      apps_.emplace_back();
      std::memcpy(apps_.back().data(), row, kSnapshotRowSize);
      return std::nullopt;
    }
    std::uint8_t* into = apps_[found->second].data();
    for (const std::size_t offset : {kBytesReceived, kBytesSent, kReceiveRate, kSendRate}) {
      if (!AddInto<std::uint64_t>(into, row, offset)) return "Realtime counter overflow";
    }
    if (!AddInto<std::uint32_t>(into, row, kActiveCount)) return "Realtime count overflow";
    StoreLe<std::uint32_t>(into, kFlags, U32(into, kFlags) | U32(row, kFlags));
    return std::nullopt;
  }

  // The rows the merge keeps against the limit: the combined computer entry
  // stands for the computer rows, which are counted already.
  std::size_t CountedRows() const { return apps_.size() + computers_.size() - (index_.count(0) != 0 ? 1 : 0); }

  // Header and rows: applications by id (unsigned, so id 0 first), then the
  // computer rows by zone.
  std::vector<std::uint8_t> Write(std::vector<std::uint8_t> download) {
    std::vector<std::size_t> order(apps_.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      return U64(apps_[a].data(), kIdentityId) < U64(apps_[b].data(), kIdentityId);
    });
    const auto rows = static_cast<std::uint32_t>(apps_.size() + computers_.size());
    download.resize(kSnapshotHeaderSize);
    StoreLe<std::uint32_t>(download.data(), kRowCount, rows);
    StoreLe<std::uint32_t>(download.data(), kTotalRows, rows);
    StoreLe<std::uint32_t>(download.data(), kFirstRow, 0);
    download.reserve(kSnapshotHeaderSize + kSnapshotRowSize * std::size_t{rows});
    for (const std::size_t index : order) download.insert(download.end(), apps_[index].begin(), apps_[index].end());
    for (const auto& [zone, row] : computers_) download.insert(download.end(), row.begin(), row.end());
    return download;
  }

 private:
  std::vector<Row> apps_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::map<std::uint64_t, Row> computers_;
};

}  // namespace

std::optional<std::string> append_snapshot_chunk(std::vector<std::uint8_t>& download,
                                                 std::span<const std::uint8_t> chunk) {
  if (chunk.size() < kSnapshotHeaderSize) return "Truncated Realtime header";
  if (!IsValidHeader(chunk)) return "Invalid Realtime frame";
  for (std::size_t at = kSnapshotHeaderSize; at < chunk.size(); at += kSnapshotRowSize) {
    if (!IsValidRow(chunk.data() + at)) return "Invalid Realtime row";
  }
  if (!download.empty()) {
    const bool continues = U32(chunk.data(), kFirstRow) == RowsHeld(download) &&
                           U32(chunk.data(), kTotalRows) == U32(download.data(), kTotalRows) &&
                           std::memcmp(chunk.data() + kViewKind, download.data() + kViewKind,
                                       kSnapshotHeaderSize - kViewKind) == 0;
    if (!continues) return "Realtime snapshot changed during download";
    download.insert(download.end(), chunk.begin() + kSnapshotHeaderSize, chunk.end());
    return std::nullopt;
  }
  if (U32(chunk.data(), kFirstRow) != 0) return "Invalid initial Realtime offset";
  // Room for the whole snapshot, so later chunks append without moving it.
  download.reserve(kSnapshotHeaderSize + kSnapshotRowSize * std::size_t{U32(chunk.data(), kTotalRows)});
  download.assign(chunk.begin(), chunk.end());
  return std::nullopt;
}

Result<std::vector<std::uint8_t>, std::string> decode_realtime_snapshot(std::vector<std::uint8_t> download) {
  using Outcome = Result<std::vector<std::uint8_t>, std::string>;
  if (download.size() < kSnapshotHeaderSize ||
      download.size() != kSnapshotHeaderSize + kSnapshotRowSize * std::size_t{U32(download.data(), kTotalRows)}) {
    return Outcome::Fail("Incomplete Realtime snapshot");
  }
  const bool appsView = U32(download.data(), kViewKind) == kAppsView;
  const std::uint64_t snapshotTime = U64(download.data(), kSnapshotTime);
  const std::size_t rows = RowsHeld(download);
  std::unordered_set<std::uint64_t> connections;
  if (!appsView) connections.reserve(rows);
  AppsMerge merge(appsView ? rows : 0);
  for (std::size_t at = kSnapshotHeaderSize; at < download.size(); at += kSnapshotRowSize) {
    std::uint8_t* row = download.data() + at;
    const bool computerRow = appsView && U64(row, kIdentityId) == 0;
    MarkRecentTraffic(row, snapshotTime, U32(row, kActiveCount) != 0 || computerRow);
    if (!appsView) {
      if (!connections.insert(U64(row, kRowIdentity)).second) return Outcome::Fail("Duplicate connection identity");
      continue;
    }
    if (computerRow) {
      if (auto error = merge.AddComputerRow(row)) return Outcome::Fail(std::move(*error));
    }
    const bool idle = U32(row, kActiveCount) == 0 && (U32(row, kFlags) & kDriverMark) != 0 &&
                      U64(row, kBytesReceived) == 0 && U64(row, kBytesSent) == 0;
    if (idle) continue;
    if (auto error = merge.Merge(row)) return Outcome::Fail(std::move(*error));
  }
  if (!appsView) {
    StoreLe<std::uint32_t>(download.data(), kRowCount, static_cast<std::uint32_t>(rows));
    return Outcome::Ok(std::move(download));
  }
  if (merge.CountedRows() > kMaxSnapshotRows) return Outcome::Fail("Realtime snapshot exceeds its memory limit");
  return Outcome::Ok(merge.Write(std::move(download)));
}

}  // namespace quill::ui_lib::realtime
