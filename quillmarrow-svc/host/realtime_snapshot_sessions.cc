#include "host/realtime_snapshot_sessions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/elapsed_time.h"

namespace quill {

RealtimeSnapshotSessions::Page RealtimeSnapshotSessions::Begin(RealtimeSnapshotHeader& header,
                                                               RealtimeRows rows) {
  if (rows.size() > kRealtimeSnapshotMaxRows) {
    throw std::runtime_error("Realtime snapshot is too large.");
  }
  std::lock_guard lock(mutex_);
  const auto now = SteadyNow();
  EraseExpired(now);
  if (sessions_.size() >= kMaxSessions || HeldSnapshots() >= kMaxHeldSnapshots) {
    throw std::runtime_error("Too many Realtime snapshots are being downloaded. Try again shortly.");
  }

  const std::uint64_t token = ++lastToken_;
  RealtimeSnapshotHeader stored = header;
  stored.token = static_cast<std::int64_t>(token);
  stored.totalRows = static_cast<std::uint32_t>(rows.size());
  auto held = std::make_shared<const RealtimeRows>(std::move(rows));
  handedOut_.push_back(held);
  sessions_.emplace(token, Session{stored, std::move(held), now});

  Page first;
  try {
    first = ReadPage(token, 0);
  } catch (...) {
    // Only allocation can fail here; a failed Begin leaves no session.
    sessions_.erase(token);
    throw;
  }
  header.token = stored.token;
  header.totalRows = stored.totalRows;
  return first;
}

RealtimeSnapshotSessions::Page RealtimeSnapshotSessions::ReadPage(std::uint64_t token, std::uint32_t offset) {
  const auto found = sessions_.find(token);
  if (found == sessions_.end() || IsExpired(found->second, SteadyNow())) {
    throw std::runtime_error("Realtime snapshot expired. Refresh to try again.");
  }
  const Session& session = found->second;
  const std::size_t count = session.rows->size();
  if (offset > count) {
    throw std::invalid_argument("Invalid Realtime snapshot offset.");
  }
  const std::size_t n = std::min(count - offset, kRealtimeSnapshotMaxPageRows);

  RealtimeSnapshotHeader pageHeader = session.header;
  pageHeader.rowCount = static_cast<std::uint32_t>(n);
  pageHeader.firstRow = offset;
  const auto* headerBytes = reinterpret_cast<const std::uint8_t*>(&pageHeader);
  const auto* rowBytes = reinterpret_cast<const std::uint8_t*>(session.rows->data() + offset);
  Page page({headerBytes, headerBytes + sizeof pageHeader}, session.rows, {rowBytes, n * sizeof(RealtimeRow)});

  // The page shares the rows, so the session can go once its last row is out.
  if (offset + n == session.header.totalRows) {
    sessions_.erase(found);
  }
  return page;
}

std::size_t RealtimeSnapshotSessions::HeldSnapshots() {
  std::erase_if(handedOut_, [](const auto& rows) { return rows.expired(); });
  return handedOut_.size();
}

void RealtimeSnapshotSessions::Clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

bool RealtimeSnapshotSessions::IsExpired(const Session& session, std::chrono::steady_clock::time_point now) {
  return now - session.created > kLifetime;
}

void RealtimeSnapshotSessions::EraseExpired(std::chrono::steady_clock::time_point now) {
  std::erase_if(sessions_, [now](const auto& entry) { return IsExpired(entry.second, now); });
}

}  // namespace quill
