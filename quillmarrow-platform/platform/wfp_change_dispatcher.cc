#include "platform/wfp_change_dispatcher.h"

namespace quill::platform {

namespace {

bool Selects(const WfpFilterSubscriptionTemplate& t, std::uint32_t flags, const WfpStoredChange& c) {
  const std::uint32_t wanted = c.change.changeType == FwpmChangeType::Add ? FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD
                                                                          : FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_DELETE;
  if ((flags & wanted) == 0) return false;
  if (t.layerKey && !(*t.layerKey == c.layerKey)) return false;
  if (t.providerKey && c.providerKey != t.providerKey) return false;
  return true;
}

}  // namespace

WfpChangeDispatcher::WfpChangeDispatcher() {
  std::unique_lock lock(mutex_);
  thread_ = Thread([this] { Run(); });
  wake_.wait(lock, [this] { return threadId_ != std::thread::id(); });
}

WfpChangeDispatcher::~WfpChangeDispatcher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.JoinFor(INFINITE);
}

void WfpChangeDispatcher::Add(std::uint64_t id, std::uint64_t session, const WfpFilterSubscriptionTemplate& filter,
                              std::uint32_t flags, WfpFilterChangeCallback callback) {
  std::lock_guard lock(mutex_);
  subscriptions_[id] = {session, filter, flags, std::move(callback)};
}

bool WfpChangeDispatcher::Remove(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (subscriptions_.erase(id) == 0) return false;
  if (!OnDispatchThread()) wake_.wait(lock, [&] { return delivering_ != id; });
  return true;
}

void WfpChangeDispatcher::RemoveSession(std::uint64_t session) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : subscriptions_)
      if (s.session == session) ids.push_back(id);
  }
  for (std::uint64_t id : ids) Remove(id);
}

bool WfpChangeDispatcher::Owns(std::uint64_t id, std::uint64_t session) const {
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(id);
  return it != subscriptions_.end() && it->second.session == session;
}

void WfpChangeDispatcher::Publish(const std::vector<WfpStoredChange>& changes) {
  {
    std::lock_guard lock(mutex_);
    for (const WfpStoredChange& c : changes)
      for (const auto& [id, s] : subscriptions_)
        if (Selects(s.filter, s.flags, c)) queue_.push_back({id, c.change});
  }
  wake_.notify_all();
}

void WfpChangeDispatcher::WaitUntilDelivered() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return (queue_.empty() && delivering_ == 0) || stop_; });
}

void WfpChangeDispatcher::Run() {
  std::unique_lock lock(mutex_);
  threadId_ = std::this_thread::get_id();
  wake_.notify_all();
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Item item = queue_.front();
    queue_.pop_front();
    auto it = subscriptions_.find(item.subscription);
    if (it == subscriptions_.end()) {
      wake_.notify_all();
      continue;
    }
    WfpFilterChangeCallback callback = it->second.callback;
    delivering_ = item.subscription;
    lock.unlock();
    callback(item.change);
    lock.lock();
    delivering_ = 0;
    wake_.notify_all();
  }
}

}  // namespace quill::platform
