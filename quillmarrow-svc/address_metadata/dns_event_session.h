// The real-time event-trace session "Quillmarrow DNS Client" on the DNS
// client's provider: every completed A or AAAA query becomes "dnsQuery"
// records that go to a callback on the session's processing thread.
//
// Start and Stop are called from one thread (the resolver's worker). The
// counters and the running flag are atomic and may be read from any thread.
// The callback must be thread-safe and must never wait for the thread that
// calls Stop (Stop joins the processing thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "database/ip_metadata_record.h"
#include "platform/event_trace.h"
#include "platform/thread.h"

namespace quill {

class DnsEventSession {
 public:
  using RecordsCallback = std::function<void(std::vector<IpMetadataRecord>&&)>;

  // The lost-event counters of a session query.
  struct LossCounters {
    std::uint32_t eventsLost = 0;
    std::uint32_t realTimeBuffersLost = 0;
  };

  DnsEventSession() = default;
  ~DnsEventSession() { Stop(); }
  DnsEventSession(const DnsEventSession&) = delete;
  DnsEventSession& operator=(const DnsEventSession&) = delete;

  // Stops an earlier run of this object and a leftover session of the name,
  // starts the session, enables the provider for event 3008, opens it and
  // starts the processing thread. False after a logged warning when a step
  // fails (nothing is left running then). Throws std::system_error when the
  // thread cannot be created.
  bool Start(RecordsCallback callback);
  // Stops the session, closes the trace and joins the processing thread;
  // safe when nothing runs. Throws std::system_error (resource deadlock)
  // when called on the processing thread.
  void Stop();

  // True from a successful Start until the processing ends.
  bool Running() const { return running_.load(); }
  // The running session's loss counters; nothing when the query fails.
  std::optional<LossCounters> QueryLoss() const;

  std::uint64_t Events() const { return events_.load(); }
  std::uint64_t Records() const { return records_.load(); }
  std::uint64_t Ignored() const { return ignored_.load(); }
  std::uint64_t Malformed() const { return malformed_.load(); }

  // One event record as the processing thread hands it over; public for the
  // fuzz target and the tests, which feed records without a session.
  void HandleEventRecord(const platform::EventRecord& record);

 private:
  static void OnEventRecord(platform::EventRecord* record);
  void ProcessThread(platform::TraceHandle trace);

  platform::TraceHandle sessionHandle_ = 0;
  platform::TraceHandle traceHandle_ = platform::INVALID_PROCESSTRACE_HANDLE;
  platform::Thread processingThread_;
  RecordsCallback callback_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> records_{0};
  std::atomic<std::uint64_t> ignored_{0};
  std::atomic<std::uint64_t> malformed_{0};
};

}  // namespace quill
