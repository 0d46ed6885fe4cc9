#include "host/runtime_firewall.h"

#include <vector>

#include "platform/clock.h"

namespace quill {

void LoadRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database, std::int64_t now) {
  database.RetireActiveRuntimeFilterAttributions(now);
  firewall.attributions.Load(database.GetRuntimeFilterAttributions());
}

void PublishRuntimeFilterAttributions(RuntimeFirewall& firewall, AppDb& database) {
  const std::vector<RuntimeFilterAttribution> records = firewall.manager.TakePendingAttributions();
  if (records.empty()) return;
  database.RecordRuntimeFilterAttribution(records);
  if (firewall.catalog.IsStarted()) {
    const auto now = static_cast<std::uint64_t>(platform::ClockSource::Current().SystemTimeAsFileTime());
    for (const RuntimeFilterAttribution& record : records) {
      if (record.installedTime > 0 && record.filterId != 0) firewall.catalog.OnFilterAdded(record.filterId, {}, now);
    }
    firewall.catalog.Wake();
  }
  firewall.attributions.Apply(records);
}

}  // namespace quill
