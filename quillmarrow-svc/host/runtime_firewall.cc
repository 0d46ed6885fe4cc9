#include "host/runtime_firewall.h"

#include <iterator>
#include <vector>

#include "common/service_log.h"
#include "platform/clock.h"

namespace quill {
namespace {

constexpr std::size_t kMaxUnstoredAttributions = 10000;

}  // namespace

void LoadRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database, std::int64_t now) {
  database.RetireActiveRuntimeFilterAttributions(now);
  firewall.attributions.Load(database.GetRuntimeFilterAttributions());
}

void PublishRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database) {
  std::lock_guard lock(firewall.publishLock);
  std::vector<RuntimeFilterAttribution> records = firewall.manager.TakePendingAttributions();
  if (!records.empty()) {
    firewall.attributions.Apply(records);
    if (firewall.catalog.IsStarted()) {
      const auto now = static_cast<std::uint64_t>(platform::ClockSource::Current().SystemTimeAsFileTime());
      for (const RuntimeFilterAttribution& record : records) {
        if (record.installedTime > 0 && record.filterId != 0) firewall.catalog.OnFilterAdded(record.filterId, {}, now);
      }
      firewall.catalog.Wake();
    }
  }
  std::vector<RuntimeFilterAttribution>& unstored = firewall.unstoredAttributions;
  unstored.insert(unstored.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  if (unstored.size() > kMaxUnstoredAttributions) {
    // A database that refuses writes for good must not grow the queue for good.
    const std::size_t dropped = unstored.size() - kMaxUnstoredAttributions;
    unstored.erase(unstored.begin(), unstored.begin() + static_cast<std::ptrdiff_t>(dropped));
    ServiceLog::Warn("Dropped {} runtime firewall filter attributions the database did not take", dropped);
  }
  if (unstored.empty()) return;
  database.RecordRuntimeFilterAttribution(unstored);
  unstored.clear();
}

}  // namespace quill
