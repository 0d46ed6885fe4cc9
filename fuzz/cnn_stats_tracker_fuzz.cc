// The connection tracker over two arbitrary node snapshots, then its
// readers and pruning, and the other two snapshot readers of connection
// statistics. Input: 8 bytes of `now`, 1 byte choosing the interval, 2
// bytes giving the first snapshot's length, the first snapshot, the second.
// Besides staying in bounds: no snapshot adds more connections than it has
// flow records, rows hold bytes and lie where the reader was asked, a prune
// leaves no completed row before its cutoff, and closing everything lets a
// full prune empty the tracker.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "firewall/driver_app_identity.h"
#include "fuzz_check.h"
#include "statistics/app_traffic_deltas.h"
#include "statistics/cnn_stats_tracker.h"
#include "statistics/peer_addresses.h"
#include "traffic/node_snapshot_header.h"

using quill::fuzz::Check;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int32_t kIntervals[] = {5, 60, 1440, 0, -5, 7};

std::vector<quill::DriverAppIdentity> KnownApps() {
  std::vector<quill::DriverAppIdentity> apps(4);
  const std::int64_t ids[4][3] = {{1, 10, 100}, {2, 20, 200}, {3, 0, 300}, {7, 70, 0}};
  for (std::size_t i = 0; i < apps.size(); ++i) {
    apps[i].appId = static_cast<std::uint32_t>(ids[i][0]);
    apps[i].appDbId = ids[i][1];
    apps[i].appIdentityDbId = ids[i][2];
  }
  return apps;
}

std::uint32_t FlowRecords(std::span<const std::uint8_t> snapshot) {
  const auto header = quill::GetNodeSnapshotHeader(snapshot);
  return header ? header->flowCount : 0;
}

void CheckRows(const std::vector<quill::CnnStatsRow>& rows, std::int64_t start, std::int64_t end) {
  for (const quill::CnnStatsRow& row : rows) {
    Check(row.inboundBytes != 0 || row.outboundBytes != 0);
    Check(row.bucketStart < row.bucketEnd);
    Check(start < row.bucketEnd && row.bucketStart < end);
  }
}

void CheckOtherReaders(std::span<const std::uint8_t> snapshot, std::span<const quill::DriverAppIdentity> known) {
  const auto peers = quill::CollectPeerAddresses(snapshot);
  Check(peers.size() <= FlowRecords(snapshot));
  for (std::size_t i = 1; i < peers.size(); ++i) {
    Check(peers[i - 1].addressFamily < peers[i].addressFamily ||
          (peers[i - 1].addressFamily == peers[i].addressFamily && peers[i - 1].address < peers[i].address));
  }
  for (const quill::AppTrafficDelta& delta : quill::BuildAppTrafficDeltas(snapshot, known)) {
    Check(delta.appIdentityId > 0 && delta.zone <= 1);
    Check(delta.inboundBytes != 0 || delta.outboundBytes != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPrefix = 11;
  if (size < kPrefix) return 0;
  std::int64_t now = 0;
  std::memcpy(&now, data, sizeof(now));
  // Keep two steps of a minute from overflowing.
  if (now > kMax - 120 * kTicksPerSecond) now = kMax - 120 * kTicksPerSecond;
  const std::int32_t interval = kIntervals[data[8] % std::size(kIntervals)];
  const std::span<const std::uint8_t> rest(data + kPrefix, size - kPrefix);
  const std::size_t firstLength = std::min<std::size_t>(data[9] | (std::size_t{data[10]} << 8), rest.size());
  const std::span<const std::uint8_t> snapshots[] = {rest.first(firstLength), rest.subspan(firstLength)};

  const std::vector<quill::DriverAppIdentity> known = KnownApps();
  quill::CnnStatsTracker tracker;
  for (const std::span<const std::uint8_t> snapshot : snapshots) {
    const std::size_t before = tracker.ConnectionCount();
    tracker.Update(snapshot, known, now, interval);
    Check(tracker.ConnectionCount() <= before + FlowRecords(snapshot));
    CheckOtherReaders(snapshot, known);
    now += 60 * kTicksPerSecond;
  }

  const std::int64_t second = now / kTicksPerSecond;
  const std::int64_t cutoff = second - 600;
  const auto completed = tracker.CollectCompletedRows(cutoff, now, interval);
  CheckRows(completed, std::numeric_limits<std::int64_t>::min(), kMax);
  for (const quill::CnnStatsRow& row : completed) Check(row.bucketStart < cutoff);
  CheckRows(tracker.QueryRange(cutoff, second, now, interval), cutoff, second);

  tracker.SetAppIdentity(10, 1000);
  tracker.Prune(cutoff);
  Check(tracker.CollectCompletedRows(cutoff, now, interval).empty());
  tracker.CloseAll(now);
  tracker.Prune(kMax);
  Check(tracker.ConnectionCount() == 0);
  return 0;
}
