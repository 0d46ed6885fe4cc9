#include "platform/fault_injection.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace quill::platform {

struct detail::FaultRecord {
  FaultSpec spec;
  std::uint32_t matchingCalls = 0;  // guarded by Registry::mutex
  std::uint32_t failures = 0;       // guarded by Registry::mutex
};

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<detail::FaultRecord*> faults;  // guarded by mutex; oldest first
  // Mirrors faults.size(), so the check without faults takes no lock.
  std::atomic<std::size_t> active{0};
};

Registry& Faults() {
  static Registry registry;
  return registry;
}

char16_t Fold(char16_t c) { return c == u'/' ? u'\\' : ToUpperUnit(c); }

// `path` is `scope` or lies beneath it.
bool InScope(std::u16string_view scope, std::u16string_view path) {
  if (scope.empty()) return true;
  while (scope.size() > 1 && (scope.back() == u'\\' || scope.back() == u'/')) scope.remove_suffix(1);
  if (path.size() < scope.size()) return false;
  for (std::size_t i = 0; i < scope.size(); ++i)
    if (Fold(scope[i]) != Fold(path[i])) return false;
  return path.size() == scope.size() || Fold(path[scope.size()]) == u'\\' ||
         Fold(scope.back()) == u'\\';
}

}  // namespace

ScopedFault::ScopedFault(FaultSpec spec)
    : record_(std::make_unique<detail::FaultRecord>(detail::FaultRecord{std::move(spec)})) {
  Registry& registry = Faults();
  std::lock_guard lock(registry.mutex);
  registry.faults.push_back(record_.get());
  registry.active.store(registry.faults.size(), std::memory_order_relaxed);
}

ScopedFault::~ScopedFault() {
  Registry& registry = Faults();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.faults, record_.get());
  registry.active.store(registry.faults.size(), std::memory_order_relaxed);
}

std::uint32_t ScopedFault::MatchingCalls() const {
  std::lock_guard lock(Faults().mutex);
  return record_->matchingCalls;
}

std::uint32_t ScopedFault::Failures() const {
  std::lock_guard lock(Faults().mutex);
  return record_->failures;
}

Win32Error InjectedFault(std::string_view operation, std::u16string_view path,
                         std::u16string_view otherPath) {
  Registry& registry = Faults();
  if (registry.active.load(std::memory_order_relaxed) == 0) return ERROR_SUCCESS;
  std::lock_guard lock(registry.mutex);
  Win32Error result = ERROR_SUCCESS;
  for (detail::FaultRecord* fault : registry.faults) {
    const FaultSpec& spec = fault->spec;
    if (spec.operation != operation) continue;
    if (!InScope(spec.path, path) && (otherPath.empty() || !InScope(spec.path, otherPath))) continue;
    ++fault->matchingCalls;
    if (spec.onlyCall != 0 && fault->matchingCalls != spec.onlyCall) continue;
    ++fault->failures;
    result = spec.error;  // later faults override earlier ones
  }
  return result;
}

}  // namespace quill::platform
