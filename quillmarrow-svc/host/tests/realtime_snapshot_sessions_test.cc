#include "host/realtime_snapshot_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/tests/raw_payload_bytes.h"
#include "platform/manual_clock.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
// A page in one piece, as its frame carries it.
using Page = std::vector<std::uint8_t>;
using testing::JoinedBytes;

constexpr std::size_t kHeaderSize = 80;
constexpr std::size_t kRowSize = 168;

// Reads a little-endian field of a page by its byte offset, independently of
// the record structs.
std::uint64_t FieldAt(const Page& page, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(page.at(offset + i)) << (8 * i);
  }
  return value;
}
std::uint64_t U32(const Page& page, std::size_t offset) { return FieldAt(page, offset, 4); }
std::uint64_t U64(const Page& page, std::size_t offset) { return FieldAt(page, offset, 8); }

std::uint64_t RowCount(const Page& page) { return U32(page, 16); }
std::uint64_t TotalRows(const Page& page) { return U32(page, 20); }
std::uint64_t FirstRow(const Page& page) { return U32(page, 24); }
std::uint64_t Token(const Page& page) { return U64(page, 32); }

// Row i carries i in its identity id and i + 1000 in the driver row's id, so
// a page shows which rows it holds.
RealtimeRows MakeRows(std::size_t count) {
  RealtimeRows rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i].appIdentityId = static_cast<std::int64_t>(i);
    rows[i].appId = 7;
    rows[i].entry.id = i + 1000;
    rows[i].entry.firstSeen = 0xF1F2F3F4F5F6F7F8ULL;
  }
  return rows;
}

// The snapshot row held at position `k` of a page.
std::uint64_t RowIndexAt(const Page& page, std::size_t k) { return U64(page, kHeaderSize + k * kRowSize); }
std::uint64_t DriverIdAt(const Page& page, std::size_t k) { return U64(page, kHeaderSize + k * kRowSize + 16); }

template <typename Error, typename Call>
void ExpectError(Call call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "expected: " << text;
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), text);
  } catch (const std::exception& other) {
    ADD_FAILURE() << "wrong error kind: " << other.what();
  }
}

const std::string kExpired = "Realtime snapshot expired. Refresh to try again.";
const std::string kTooMany = "Too many Realtime snapshots are being downloaded. Try again shortly.";

class RealtimeSnapshotSessionsTest : public ::testing::Test {
 protected:
  // A header as the snapshot handler builds it, with recognisable values in
  // the fields the sessions must pass through.
  static RealtimeSnapshotHeader HandlerHeader() {
    RealtimeSnapshotHeader header;
    header.viewKind = kRealtimeConnectionView;
    header.driverStartTime = 0x1111222233334444ULL;
    header.resetGeneration = 5;
    header.lastResetTime = 0x5555666677778888ULL;
    header.snapshotTime = 0x9999AAAABBBBCCCCULL;
    header.zone = 2;
    return header;
  }

  Page Begin(std::size_t rowCount) {
    RealtimeSnapshotHeader header = HandlerHeader();
    return JoinedBytes(sessions_.Begin(header, MakeRows(rowCount)));
  }
  Page Read(std::uint64_t token, std::uint32_t offset) {
    std::lock_guard lock(sessions_.Mutex());
    return JoinedBytes(sessions_.ReadPage(token, offset));
  }
  void ExpectExpired(std::uint64_t token, std::uint32_t offset = 0) {
    ExpectError<std::runtime_error>([&] { Read(token, offset); }, kExpired);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  RealtimeSnapshotSessions sessions_;
};

TEST_F(RealtimeSnapshotSessionsTest, SmallSnapshotComesWholeInTheFirstPageAndEndsItsSession) {
  RealtimeSnapshotHeader header = HandlerHeader();
  const Page page = JoinedBytes(sessions_.Begin(header, MakeRows(3)));

  ASSERT_EQ(page.size(), kHeaderSize + 3 * kRowSize);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "QMRT");
  EXPECT_EQ(U32(page, 4), 1u);
  EXPECT_EQ(U32(page, 8), 80u);
  EXPECT_EQ(U32(page, 12), 168u);
  EXPECT_EQ(RowCount(page), 3u);
  EXPECT_EQ(TotalRows(page), 3u);
  EXPECT_EQ(FirstRow(page), 0u);
  EXPECT_EQ(Token(page), 1u);
  EXPECT_EQ(U32(page, 28), kRealtimeConnectionView);
  EXPECT_EQ(U64(page, 40), 0x1111222233334444ULL);
  EXPECT_EQ(U64(page, 48), 5u);
  EXPECT_EQ(U64(page, 56), 0x5555666677778888ULL);
  EXPECT_EQ(U64(page, 64), 0x9999AAAABBBBCCCCULL);
  EXPECT_EQ(U32(page, 72), 2u);
  EXPECT_EQ(U32(page, 76), 0u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(RowIndexAt(page, k), k);
    EXPECT_EQ(DriverIdAt(page, k), k + 1000);
    EXPECT_EQ(U64(page, kHeaderSize + k * kRowSize + 160), 0xF1F2F3F4F5F6F7F8ULL);
  }

  // The caller's header gets the token and the total, not the page fields.
  EXPECT_EQ(header.token, 1);
  EXPECT_EQ(header.totalRows, 3u);
  EXPECT_EQ(header.rowCount, 0u);
  ExpectExpired(1);
}

TEST_F(RealtimeSnapshotSessionsTest, EmptySnapshotIsOneHeaderOnlyPage) {
  const Page page = Begin(0);
  ASSERT_EQ(page.size(), kHeaderSize);
  EXPECT_EQ(RowCount(page), 0u);
  EXPECT_EQ(TotalRows(page), 0u);
  ExpectExpired(1);
}

TEST_F(RealtimeSnapshotSessionsTest, LargestSnapshotIsPagedInFullChunks) {
  constexpr std::size_t kRows = kRealtimeSnapshotMaxRows;  // 16 full chunks and 8 rows
  Page page = Begin(kRows);
  const std::vector<std::uint8_t> fixedBytes(page.begin() + 28, page.begin() + 80);

  std::size_t offset = 0;
  std::size_t pages = 0;
  while (true) {
    const std::size_t expected = std::min<std::size_t>(kRows - offset, kRealtimeSnapshotMaxPageRows);
    SCOPED_TRACE(offset);
    ASSERT_EQ(page.size(), kHeaderSize + expected * kRowSize);
    EXPECT_LE(page.size(), 1024u * 1024u);
    EXPECT_EQ(RowCount(page), expected);
    EXPECT_EQ(FirstRow(page), offset);
    EXPECT_EQ(TotalRows(page), kRows);
    EXPECT_EQ(Token(page), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + 28, page.begin() + 80), fixedBytes);
    EXPECT_EQ(RowIndexAt(page, 0), offset);
    EXPECT_EQ(RowIndexAt(page, expected - 1), offset + expected - 1);
    EXPECT_EQ(DriverIdAt(page, expected - 1), offset + expected - 1 + 1000);
    ++pages;
    offset += expected;
    if (offset == kRows) break;
    page = Read(1, static_cast<std::uint32_t>(offset));
  }
  EXPECT_EQ(pages, 17u);
  EXPECT_EQ(RowCount(page), 8u);
  ExpectExpired(1, 0);
}

TEST_F(RealtimeSnapshotSessionsTest, PagesCanBeReadAgainAndFromAnyOffsetUntilTheLastRowIsOut) {
  Begin(6250);
  EXPECT_EQ(RowCount(Read(1, 0)), 6241u);
  EXPECT_EQ(RowCount(Read(1, 0)), 6241u);
  const Page middle = Read(1, 5);
  EXPECT_EQ(RowCount(middle), 6241u);
  EXPECT_EQ(FirstRow(middle), 5u);
  EXPECT_EQ(RowIndexAt(middle, 0), 5u);
  const Page last = Read(1, 6241);
  EXPECT_EQ(RowCount(last), 9u);
  ExpectExpired(1, 0);
}

// Pages share the session's rows rather than copy them: a page handed out
// keeps its rows after the read that ended the session and after Clear.
TEST_F(RealtimeSnapshotSessionsTest, PagesKeepTheirRowsAfterTheirSessionIsGone) {
  RealtimeSnapshotHeader header = HandlerHeader();
  const RealtimeSnapshotSessions::Page first = sessions_.Begin(header, MakeRows(6250));
  RealtimeSnapshotSessions::Page last;
  {
    std::lock_guard lock(sessions_.Mutex());
    last = sessions_.ReadPage(1, 6241);
  }
  ExpectExpired(1, 0);
  sessions_.Clear();

  const Page firstBytes = JoinedBytes(first);
  ASSERT_EQ(firstBytes.size(), kHeaderSize + 6241 * kRowSize);
  EXPECT_EQ(RowIndexAt(firstBytes, 6240), 6240u);
  EXPECT_EQ(DriverIdAt(firstBytes, 6240), 6240u + 1000);
  const Page lastBytes = JoinedBytes(last);
  ASSERT_EQ(lastBytes.size(), kHeaderSize + 9 * kRowSize);
  EXPECT_EQ(FirstRow(lastBytes), 6241u);
  EXPECT_EQ(RowIndexAt(lastBytes, 8), 6249u);
  EXPECT_EQ(DriverIdAt(lastBytes, 8), 6249u + 1000);
}

// A client that stops reading cannot pile up the rows of ended snapshots
// through the pages waiting for it: those count as held until dropped.
TEST_F(RealtimeSnapshotSessionsTest, PagesNotYetDroppedHoldTheirSnapshotAgainstTheLimit) {
  std::vector<RealtimeSnapshotSessions::Page> waiting;
  for (std::size_t i = 0; i < RealtimeSnapshotSessions::kMaxHeldSnapshots; ++i) {
    RealtimeSnapshotHeader header = HandlerHeader();
    waiting.push_back(sessions_.Begin(header, MakeRows(3)));  // one page: its session ends at once
  }
  ExpectError<std::runtime_error>([&] { Begin(3); }, kTooMany);
  waiting.pop_back();
  EXPECT_EQ(TotalRows(Begin(3)), 3u);
}

TEST_F(RealtimeSnapshotSessionsTest, OffsetAtTheEndGivesAnEmptyLastPage) {
  Begin(6250);
  const Page page = Read(1, 6250);
  ASSERT_EQ(page.size(), kHeaderSize);
  EXPECT_EQ(RowCount(page), 0u);
  EXPECT_EQ(FirstRow(page), 6250u);
  EXPECT_EQ(TotalRows(page), 6250u);
  ExpectExpired(1, 0);
}

TEST_F(RealtimeSnapshotSessionsTest, OffsetPastTheEndFailsAndKeepsTheSession) {
  Begin(6250);
  for (std::uint32_t offset : {6251u, 0xFFFFFFFFu}) {
    ExpectError<std::invalid_argument>([&] { Read(1, offset); }, "Invalid Realtime snapshot offset.");
  }
  EXPECT_EQ(RowCount(Read(1, 6241)), 9u);
}

TEST_F(RealtimeSnapshotSessionsTest, UnknownTokensReportExpiry) {
  Begin(6250);
  for (std::uint64_t token : {0ull, 2ull, 0xFFFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE(token);
    ExpectExpired(token);
  }
}

TEST_F(RealtimeSnapshotSessionsTest, SessionIsReadableForExactlyThirtySeconds) {
  Begin(6250);
  clock_.Advance(30s);
  EXPECT_EQ(RowCount(Read(1, 0)), 6241u);
  clock_.Advance(100ns);
  ExpectExpired(1, 0);
  ExpectExpired(1, 6241);
}

TEST_F(RealtimeSnapshotSessionsTest, TooLargeSnapshotFailsBeforeTakingAToken) {
  RealtimeSnapshotHeader header = HandlerHeader();
  ExpectError<std::runtime_error>([&] { sessions_.Begin(header, MakeRows(kRealtimeSnapshotMaxRows + 1)); },
                                  "Realtime snapshot is too large.");
  EXPECT_EQ(header.token, 0);
  EXPECT_EQ(header.totalRows, 0u);
  EXPECT_EQ(Token(Begin(1)), 1u);
}

TEST_F(RealtimeSnapshotSessionsTest, FifthLiveSessionIsRefusedUntilOneExpires) {
  for (int i = 0; i < 4; ++i) Begin(6250);

  RealtimeSnapshotHeader header = HandlerHeader();
  ExpectError<std::runtime_error>([&] { sessions_.Begin(header, MakeRows(6250)); }, kTooMany);
  EXPECT_EQ(header.token, 0);
  for (std::uint64_t token = 1; token <= 4; ++token) EXPECT_EQ(RowCount(Read(token, 0)), 6241u);

  // Aged exactly 30 s they still count.
  clock_.Advance(30s);
  ExpectError<std::runtime_error>([&] { Begin(6250); }, kTooMany);

  // The refused attempts took no token.
  clock_.Advance(100ns);
  EXPECT_EQ(Token(Begin(6250)), 5u);
}

TEST_F(RealtimeSnapshotSessionsTest, OnlyExpiredSessionsMakeRoom) {
  Begin(6250);  // token 1, the oldest
  clock_.Advance(20s);
  for (int i = 0; i < 3; ++i) Begin(6250);  // tokens 2 to 4
  clock_.Advance(11s);

  EXPECT_EQ(Token(Begin(6250)), 5u);
  ExpectExpired(1);
  for (std::uint64_t token = 2; token <= 5; ++token) EXPECT_EQ(RowCount(Read(token, 0)), 6241u);
  ExpectError<std::runtime_error>([&] { Begin(6250); }, kTooMany);
}

TEST_F(RealtimeSnapshotSessionsTest, FinishedSessionsFreeTheirSlot) {
  for (int i = 0; i < 4; ++i) Begin(6250);
  Read(2, 6241);
  EXPECT_EQ(Token(Begin(6250)), 5u);
}

TEST_F(RealtimeSnapshotSessionsTest, ClearDropsEverySessionButTokensKeepCounting) {
  for (int i = 0; i < 4; ++i) Begin(6250);
  sessions_.Clear();
  for (std::uint64_t token = 1; token <= 4; ++token) ExpectExpired(token);

  for (std::uint64_t token = 5; token <= 8; ++token) EXPECT_EQ(Token(Begin(6250)), token);
  sessions_.Clear();
  EXPECT_EQ(Token(Begin(1)), 9u);
}

}  // namespace
}  // namespace quill
