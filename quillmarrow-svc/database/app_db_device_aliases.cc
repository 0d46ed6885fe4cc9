// The exact alias reconciliations: provisional devices that share their
// protocol name at one address, and provisional devices whose descriptive
// names a device with a confirmed hardware address holds at the same
// address, are merged. Evidence is exact, never a guess; they run inside
// the caller's transaction.
#include <map>
#include <set>

#include "database/app_db.h"
#include "database/device_alias_sql.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

constexpr std::int64_t kConfirmationWindowSeconds = 180;

}  // namespace

LocalDevicePruneStats AppDb::ReconcileExactProvisionalAliases(std::int64_t batchStart, std::int64_t batchEnd) {
  LocalDevicePruneStats stats;
  const std::string sql = ProvisionalAliasPairSql();
  // Re-run after every merge so that each one sees the store as the last left it.
  for (;;) {
    std::int64_t sourceId = 0;
    std::int64_t targetId = 0;
    {
      Statement pair(db_, sql, u"Failed to prepare exact provisional-alias reconciliation");
      pair.BindInt64(1, batchStart, u"Failed to bind provisional-alias batch start");
      pair.BindInt64(2, batchEnd, u"Failed to bind provisional-alias batch end");
      if (!pair.Step(u"Failed to query exact provisional aliases")) break;
      sourceId = pair.ColumnInt64(0);
      targetId = pair.ColumnInt64(1);
    }
    CountMergedRows(sourceId, stats, u"Failed to prepare provisional-alias row counts",
                    u"Failed to bind provisional-alias count source", u"Failed to count provisional-alias rows");
    MergeProvisionalLocalDevice(sourceId, targetId);
    ++stats.merged;
  }
  return stats;
}

LocalDevicePruneStats AppDb::ReconcileExactDescriptiveAliases(std::int64_t cutoff, std::int64_t batchStart,
                                                              std::int64_t batchEnd) {
  std::map<std::int64_t, std::set<std::int64_t>> targetsOfSource;
  {
    Statement pairs(db_, DescriptiveAliasPairSql(), u"Failed to prepare exact descriptive-alias reconciliation");
    pairs.BindInt64(1, cutoff, u"Failed to bind descriptive-alias cutoff");
    pairs.BindInt64(2, kConfirmationWindowSeconds, u"Failed to bind descriptive-alias confirmation window");
    pairs.BindInt64(3, batchStart, u"Failed to bind descriptive-alias batch start");
    pairs.BindInt64(4, batchEnd, u"Failed to bind descriptive-alias batch end");
    while (pairs.Step(u"Failed to query exact descriptive aliases")) {
      targetsOfSource[pairs.ColumnInt64(0)].insert(pairs.ColumnInt64(1));
    }
  }
  // A source with two owners is ambiguous; an owner claimed by two sources
  // that disagree about a single-valued fact may be two devices.
  std::map<std::int64_t, std::vector<std::int64_t>> sourcesOfTarget;
  for (const auto& [source, targets] : targetsOfSource) {
    if (targets.size() == 1) sourcesOfTarget[*targets.begin()].push_back(source);
  }
  std::map<std::int64_t, std::int64_t> merges;  // source -> target, ordered by source
  {
    Statement disagreement(db_, kSingleValuedFactDisagreementSql,
                           u"Failed to prepare exact descriptive-alias reconciliation");
    for (const auto& [target, sources] : sourcesOfTarget) {
      bool disagree = false;
      for (std::size_t i = 0; i < sources.size() && !disagree; ++i) {
        for (std::size_t j = i + 1; j < sources.size() && !disagree; ++j) {
          disagreement.Reset();
          disagreement.BindInt64(1, sources[i], u"Failed to bind descriptive-alias count source");
          disagreement.BindInt64(2, sources[j], u"Failed to bind descriptive-alias count source");
          disagree = disagreement.Step(u"Failed to query exact descriptive aliases");
        }
      }
      if (disagree) continue;
      for (std::int64_t source : sources) merges[source] = target;
    }
  }
  LocalDevicePruneStats stats;
  for (const auto& [source, target] : merges) {
    CountMergedRows(source, stats, u"Failed to prepare descriptive-alias row counts",
                    u"Failed to bind descriptive-alias count source", u"Failed to count descriptive-alias rows");
    MergeProvisionalLocalDevice(source, target);
    ++stats.merged;
  }
  return stats;
}

}  // namespace quill
