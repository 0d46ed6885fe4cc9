#include "platform/kernel_dpc.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/kernel_bugcheck.h"
#include "platform/kernel_irql.h"

namespace quill::platform::kernel {

namespace {

class DpcQueue {
 public:
  ~DpcQueue() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Insert(Dpc* dpc, void* argument1, void* argument2) {
    {
      std::lock_guard lock(mutex_);
      if (dpc->queued) return false;
      dpc->queued = true;
      dpc->argument1 = argument1;
      dpc->argument2 = argument2;
      dpc->next = nullptr;
      if (tail_ != nullptr) tail_->next = dpc; else head_ = dpc;
      tail_ = dpc;
      ++queuedCount_;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
    return true;
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queuedCount_;
    changed_.wait(lock, [&] { return ranCount_ >= target; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || head_ != nullptr; });
      if (head_ == nullptr) return;
      Dpc* dpc = head_;
      head_ = dpc->next;
      if (head_ == nullptr) tail_ = nullptr;
      dpc->queued = false;
      DeferredRoutine routine = dpc->routine;
      void* context = dpc->context;
      void* argument1 = dpc->argument1;
      void* argument2 = dpc->argument2;
      lock.unlock();
      {
        KIRQL previous = RaiseIrql(DISPATCH_LEVEL);
        routine(dpc, context, argument1, argument2);
        if (CurrentIrql() != DISPATCH_LEVEL) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "DPC changed the level");
        LowerIrql(previous);
      }
      lock.lock();
      ++ranCount_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Dpc* head_ = nullptr;
  Dpc* tail_ = nullptr;
  std::uint64_t queuedCount_ = 0;
  std::uint64_t ranCount_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

DpcQueue& Queue() {
  static DpcQueue queue;
  return queue;
}

}  // namespace

void InitializeDpc(Dpc* dpc, DeferredRoutine routine, void* context) {
  *dpc = Dpc{};
  dpc->routine = routine;
  dpc->context = context;
}

bool InsertQueueDpc(Dpc* dpc, void* argument1, void* argument2) {
  if (dpc->routine == nullptr) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "DPC queued without a routine");
  return Queue().Insert(dpc, argument1, argument2);
}

void FlushQueuedDpcs() { Queue().Flush(); }

}  // namespace quill::platform::kernel
