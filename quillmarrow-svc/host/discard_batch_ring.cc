#include "host/discard_batch_ring.h"

#include <utility>

namespace quill {

bool DiscardBatchRing::WaitForRoom(std::size_t batchMax) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return producerClosed_ || (count_ < kSlots && queuedRecords_ + batchMax <= kMaxRecords);
  });
  return !producerClosed_;
}

void DiscardBatchRing::Push(DiscardTelemetryBatch&& batch) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t records = batch.records.size();
    slots_[(head_ + count_) % kSlots] = std::move(batch);
    ++count_;
    queuedRecords_ += records;
  }
  changed_.notify_all();
}

std::optional<DiscardTelemetryBatch> DiscardBatchRing::Take() {
  std::optional<DiscardTelemetryBatch> batch;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return consumerClosed_ || count_ > 0; });
    if (count_ == 0) return std::nullopt;
    batch = std::move(slots_[head_]);
    slots_[head_] = DiscardTelemetryBatch{};
    head_ = (head_ + 1) % kSlots;
    --count_;
    queuedRecords_ -= batch->records.size();
  }
  // The capture side may be waiting for room.
  changed_.notify_all();
  return batch;
}

void DiscardBatchRing::CloseProducer() {
  {
    std::lock_guard lock(mutex_);
    producerClosed_ = true;
  }
  changed_.notify_all();
}

void DiscardBatchRing::CloseBoth() {
  {
    std::lock_guard lock(mutex_);
    producerClosed_ = true;
    consumerClosed_ = true;
  }
  changed_.notify_all();
}

std::size_t DiscardBatchRing::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t DiscardBatchRing::QueuedRecords() const {
  std::lock_guard lock(mutex_);
  return queuedRecords_;
}

}  // namespace quill
