// Keeps built realtime snapshots for a short time and hands them out in
// pages: the first page with the request that built the snapshot, the rest
// by token and row offset. A page is one RealtimeSnapshotHeader followed by
// at most kRealtimeSnapshotMaxPageRows rows. A page owns its header; its rows
// are a view of the snapshot's rows, which the page keeps alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/raw_payload.h"
#include "traffic/realtime_snapshot_records.h"

namespace quill {

class RealtimeSnapshotSessions {
 public:
  using Page = RawPayload;

  static constexpr std::size_t kMaxSessions = 4;
  // Snapshots whose rows are still held, by a session or by pages not yet
  // written out: with pages as views a stalled client would otherwise keep
  // one snapshot's rows (up to 16 MiB) alive per queued page.
  static constexpr std::size_t kMaxHeldSnapshots = 2 * kMaxSessions;
  // A session can be read for this long after its creation (exactly this age
  // still counts as live).
  static constexpr std::chrono::seconds kLifetime{30};

  RealtimeSnapshotSessions() = default;
  RealtimeSnapshotSessions(const RealtimeSnapshotSessions&) = delete;
  RealtimeSnapshotSessions& operator=(const RealtimeSnapshotSessions&) = delete;

  // Stores a new snapshot and returns its first page. Writes the new token
  // and rows.size() into header.token and header.totalRows (the caller's
  // header sees them); every other header byte is kept as given. The rows are
  // taken over, not copied. Drops sessions older than kLifetime first; a
  // snapshot that fits into one page is gone again when this returns.
  // Takes the mutex itself. Throws std::runtime_error "Realtime snapshot is
  // too large." for more than kRealtimeSnapshotMaxRows rows and "Too many
  // Realtime snapshots are being downloaded. Try again shortly." when
  // kMaxSessions live sessions or kMaxHeldSnapshots held snapshots exist; a
  // failed call leaves no session and
  // does not touch the header.
  Page Begin(RealtimeSnapshotHeader& header, RealtimeRows rows);

  // The mutex that guards the sessions; hold it around ReadPage.
  std::mutex& Mutex() { return mutex_; }

  // The page of the snapshot `token` starting at row `offset`: up to
  // kRealtimeSnapshotMaxPageRows rows, with rowCount and firstRow set in its
  // header. Reading the page that ends at the last row ends the session.
  // The caller holds Mutex() for the whole call. Throws std::runtime_error
  // "Realtime snapshot expired. Refresh to try again." for an unknown token
  // or a session older than kLifetime, and std::invalid_argument "Invalid
  // Realtime snapshot offset." for an offset past the last row; a failed
  // call changes nothing.
  Page ReadPage(std::uint64_t token, std::uint32_t offset);

  // Drops every session. Tokens keep counting, so none is reused. Takes the
  // mutex itself.
  void Clear();

 private:
  struct Session {
    RealtimeSnapshotHeader header;
    std::shared_ptr<const RealtimeRows> rows;
    std::chrono::steady_clock::time_point created;
  };

  static bool IsExpired(const Session& session, std::chrono::steady_clock::time_point now);
  void EraseExpired(std::chrono::steady_clock::time_point now);
  // The snapshots whose rows a session or a page still holds.
  std::size_t HeldSnapshots();

  std::mutex mutex_;
  std::uint64_t lastToken_ = 0;              // guarded by mutex_; never reset
  std::map<std::uint64_t, Session> sessions_;  // guarded by mutex_
  std::vector<std::weak_ptr<const RealtimeRows>> handedOut_;  // guarded by mutex_
};

}  // namespace quill
