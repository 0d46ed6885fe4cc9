// The worker pool of the enrichment and the wide sweep, and the removal of
// repeated observations from their results.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "discovery/active_discovery.h"

namespace quill {

void RunParallel(std::size_t count, int threads, const DiscoveryCancel& stop,
                 const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abort{false};
  std::mutex failureMutex;
  std::exception_ptr failure;  // guarded by failureMutex; the first body's exception

  const auto work = [&] {
    while (!abort.load()) {
      if (stop && stop()) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        body(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        abort.store(true);
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The source, family and address, then the sorted metadata entries, each
// ended by a line feed.
std::string RepeatKey(const LocalDeviceDetection& record) {
  const std::size_t addressSize = record.addressFamily == 4 ? 4 : 16;
  std::string key = fmt::format("{}:{}:{}:", record.source, record.addressFamily,
                                std::string_view(reinterpret_cast<const char*>(record.ipAddr.data()), addressSize));
  std::vector<std::string> facts;
  facts.reserve(record.metadata.size());
  for (const LocalDeviceMetadataFact& fact : record.metadata) {
    facts.push_back(fmt::format("{}:{}:{}:{}", fact.source, fact.key, fact.value, fact.evidenceLevel));
  }
  std::sort(facts.begin(), facts.end());
  for (const std::string& fact : facts) {
    key += fact;
    key += '\n';
  }
  return key;
}

}  // namespace

void DeduplicateDetections(std::vector<LocalDeviceDetection>& records) {
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!seen.insert(RepeatKey(records[i])).second) continue;
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

}  // namespace quill
