#include "host/discard_attribution.h"

#include "common/fnv1a.h"
#include "platform/process.h"

namespace quill {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffsetSeconds = 11'644'473'600;
constexpr std::uint32_t kIdleProcessId = 0;
constexpr std::uint32_t kSystemProcessId = 4;
constexpr std::uint32_t kImagePathCapacity = 1024;

}  // namespace

std::int64_t DiscardEventUnixSeconds(std::uint64_t eventTime) {
  return static_cast<std::int64_t>(eventTime / 10'000'000) - kFileTimeEpochOffsetSeconds;
}

std::optional<RuntimeFilterAttribution> FindRuntimeFilterAttributionAt(
    std::span<const RuntimeFilterAttribution> history, std::int64_t t) {
  const RuntimeFilterAttribution* chosen = nullptr;
  for (const RuntimeFilterAttribution& entry : history) {
    if (entry.installedTime > t) continue;
    if (entry.retiredTime != 0 && entry.retiredTime < t) continue;
    if (chosen == nullptr || entry.installedTime > chosen->installedTime) chosen = &entry;
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

std::u16string ResolveDiscardProcessPath(ProcessPathCache& cache, std::uint32_t processId,
                                         const ProcessPathQuery& query) {
  if (processId == kIdleProcessId || processId == kSystemProcessId) return {};
  if (const auto found = cache.find(processId); found != cache.end()) return found->second;
  std::u16string path = query ? query(processId) : std::u16string{};
  cache.emplace(processId, path);
  return path;
}

std::u16string QueryProcessImagePath(std::uint32_t processId) {
  platform::ProcessHandle process;
  if (platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, processId, &process) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  std::u16string path;
  if (platform::QueryFullProcessImageName(process, platform::PROCESS_NAME_WIN32, kImagePathCapacity, &path) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  return path;
}

void AttributeDiscardBatch(DiscardTelemetryBatch& batch, const FilterHistoryLookup& lookup) {
  const std::size_t count = batch.records.size();
  batch.appIdentityIds.assign(count, 0);
  batch.filterPurposes.assign(count, 0);
  std::unordered_map<std::uint64_t, std::vector<RuntimeFilterAttribution>, Fnv1aIdHash> histories;
  for (std::size_t i = 0; i < count; ++i) {
    const QUILL_DISCARD_RECORD& record = batch.records[i];
    if (record.filterId == 0) continue;
    auto found = histories.find(record.filterId);
    if (found == histories.end()) found = histories.emplace(record.filterId, lookup(record.filterId)).first;
    const auto entry = FindRuntimeFilterAttributionAt(found->second, DiscardEventUnixSeconds(record.eventTime));
    if (!entry) continue;
    batch.appIdentityIds[i] = entry->appIdentityId;
    batch.filterPurposes[i] = entry->purpose;
  }
}

}  // namespace quill
