// The bounded queue between the discard capture worker and the ingest
// worker: at most kSlots batches and kMaxRecords queued records. Batches are
// moved in and out, never copied.
//
// Thread-safe: one mutex and one condition variable serve both sides; every
// change of the count or of a closed flag wakes every waiter.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "database/discard_telemetry_batch.h"

namespace quill {

class DiscardBatchRing {
 public:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxRecords = 8192;

  // Blocks until a batch of up to `batchMax` records fits, or the producer
  // side is closed (false).
  bool WaitForRoom(std::size_t batchMax);
  // Queues `batch` behind the others. The caller waited for room first.
  void Push(DiscardTelemetryBatch&& batch);
  // Blocks until a batch is queued or the consumer side is closed; the
  // oldest batch, or nothing once closed and empty.
  std::optional<DiscardTelemetryBatch> Take();

  // The stop request: the capture side waits no more.
  void CloseProducer();
  // The capture worker ended: both sides closed; the ingest side drains what
  // is queued, then ends.
  void CloseBoth();

  std::size_t Count() const;
  std::size_t QueuedRecords() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<DiscardTelemetryBatch, kSlots> slots_;  // mutex_
  std::size_t head_ = 0;                             // mutex_
  std::size_t count_ = 0;                            // mutex_
  std::size_t queuedRecords_ = 0;                    // mutex_
  bool producerClosed_ = false;                      // mutex_
  bool consumerClosed_ = false;                      // mutex_
};

}  // namespace quill
