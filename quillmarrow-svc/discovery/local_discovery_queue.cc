#include "discovery/local_discovery_queue.h"

#include <utility>

namespace quill {

bool LocalDiscoveryQueue::Enqueue(LocalDiscoveryRequest request, std::int32_t maxDepth) {
  std::string key = MakeLocalDiscoveryKey(request);
  {
    std::lock_guard lock(mutex_);
    if (pendingKeys_.contains(key)) return false;
    if (queue_.size() >= static_cast<std::size_t>(maxDepth < 0 ? 0 : maxDepth)) return false;
    pendingKeys_.insert(std::move(key));
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
  return true;
}

std::optional<LocalDiscoveryRequest> LocalDiscoveryQueue::WaitNext(const std::function<bool()>& stopRequested) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stopRequested() || !queue_.empty(); });
  if (stopRequested()) return std::nullopt;
  LocalDiscoveryRequest request = std::move(queue_.front());
  queue_.pop_front();
  // An equal request may be queued again while this one runs; a compose run
  // stays pending until its finishing steps are done.
  if (!request.compose) pendingKeys_.erase(MakeLocalDiscoveryKey(request));
  return request;
}

void LocalDiscoveryQueue::ReleaseCompose() {
  std::lock_guard lock(mutex_);
  pendingKeys_.erase(kComposeDiscoveryKey);
}

bool LocalDiscoveryQueue::IsPending(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return pendingKeys_.contains(std::string(key));
}

void LocalDiscoveryQueue::WakeAll() {
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

std::size_t LocalDiscoveryQueue::Size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace quill
