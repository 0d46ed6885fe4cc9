// The checks and parsers of the driver's snapshot replies against replies
// built from the record tables, each case breaking one field.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "traffic/chart_replies.h"
#include "traffic/discard_telemetry.h"
#include "traffic/node_snapshot_header.h"
#include "traffic/realtime_snapshot_reply.h"
#include "traffic/reply_evidence_reply.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill {
namespace {

using namespace testing;  // NOLINT: the builder vocabulary

using Mutation = std::function<void(Bytes&)>;

// The error text of `call`, HRESULT errors as "0x<code> <text>"; "" when it
// returns.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::HresultError& error) {
    return fmt::format("{:#x} {}", static_cast<std::uint32_t>(error.code()),
                       platform::Utf16ToUtf8(error.message()));
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

Mutation SetU32(std::size_t offset, std::uint32_t value) {
  return [=](Bytes& bytes) { PutU32(bytes, offset, value); };
}
Mutation SetU64(std::size_t offset, std::uint64_t value) {
  return [=](Bytes& bytes) { PutU64(bytes, offset, value); };
}
Mutation AddU32(std::size_t offset, std::uint32_t delta) {
  return [=](Bytes& bytes) { PutU32(bytes, offset, GetU32(bytes, offset) + delta); };
}
Mutation Resize(std::size_t size) {
  return [=](Bytes& bytes) { bytes.resize(size, 0); };
}
// Grows the bytes by `extra` and keeps totalSize (offset 0) in step.
Mutation Grow(std::size_t extra) {
  return [=](Bytes& bytes) {
    bytes.resize(bytes.size() + extra, 0);
    PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
  };
}
Mutation Both(Mutation first, Mutation second) {
  return [=](Bytes& bytes) {
    first(bytes);
    second(bytes);
  };
}

struct ReplyCase {
  const char* name;
  Mutation mutate;
  std::string error;  // "" when the reply is accepted
};

void RunCases(const Bytes& good, const std::vector<ReplyCase>& cases,
              const std::function<void(std::span<const std::uint8_t>)>& check) {
  for (const ReplyCase& c : cases) {
    Bytes bytes = good;
    if (c.mutate) c.mutate(bytes);
    EXPECT_EQ(ErrorOf([&] { check(bytes); }), c.error) << c.name;
  }
}

NodeSnapshotSpec FullNodeSnapshot() {
  NodeSnapshotSpec spec;
  spec.nameCount = 2;
  spec.names = {u"SYSTEM", u"\\Device\\HarddiskVolume3\\a.exe"};
  spec.appIds = {0, 1};
  spec.instances = 2;
  spec.flows = 3;
  spec.identities = {{0, 0, {}}, {1, 1, {}}};
  return spec;
}

TEST(NodeSnapshotHeaderTest, RefusesEveryInconsistentLayout) {
  const Bytes good = NodeSnapshot(FullNodeSnapshot());
  const std::uint32_t apps = GetU32(good, kNodeAppsOffset);
  const std::uint32_t identities = GetU32(good, kNodeIdentitiesOffset);
  const std::uint32_t names = GetU32(good, kNodeNamesOffset);
  const std::uint32_t namesLength = GetU32(good, kNodeNamesLength);
  const std::string refused = "refused";
  const std::vector<ReplyCase> cases = {
      {"consistent", nullptr, ""},
      {"header only", [](Bytes& b) { b = NodeSnapshot({}); }, ""},
      {"truncated header", Resize(239), refused},
      {"total size above the bytes", AddU32(kNodeTotalSize, 1), refused},
      {"bytes beyond the total size", Resize(good.size() + 8), refused},
      {"application count beyond the bytes", SetU32(kNodeAppCount, 1000), refused},
      {"instance count beyond the bytes", SetU32(kNodeInstanceCount, 1000), refused},
      {"flow count beyond the bytes", SetU32(kNodeFlowCount, 1000), refused},
      {"identity count beyond the bytes", SetU32(kNodeIdentityCount, 1000), refused},
      {"names length beyond the bytes", AddU32(kNodeNamesLength, 1), refused},
      {"applications misaligned", SetU32(kNodeAppsOffset, apps + 4), refused},
      {"identities misaligned", SetU32(kNodeIdentitiesOffset, identities + 2), refused},
      {"names misaligned", Both(SetU32(kNodeNamesOffset, names + 1), SetU32(kNodeNamesLength, namesLength - 1)),
       refused},
      {"applications inside the header", SetU32(kNodeAppsOffset, 8), refused},
      {"offset beyond the bytes", SetU32(kNodeFlowsOffset, 0xFFFFFFF8), refused},
      {"absent section with a stray offset", Both(SetU32(kNodeFlowCount, 0), SetU32(kNodeFlowsOffset, 3)), ""},
  };
  for (const ReplyCase& c : cases) {
    Bytes bytes = good;
    if (c.mutate) c.mutate(bytes);
    const bool accepted = GetNodeSnapshotHeader(bytes).has_value();
    EXPECT_EQ(accepted ? "" : refused, c.error) << c.name;
  }
}

TEST(RealtimeSnapshotReplyTest, ChecksLengthAndHeader) {
  const std::string length = "0x8000ffff Invalid Realtime snapshot length";
  const std::string header = "0x8000ffff Invalid Realtime snapshot header";
  RunCases(RealtimeReply(2, 1, 3),
           {
               {"three rows", nullptr, ""},
               {"no rows", [](Bytes& b) { b = RealtimeReply(2, 1, 0); }, ""},
               {"40 bytes", Resize(40), length},
               {"57 bytes",
                [](Bytes& b) {
                  b = RealtimeReply(2, 1, 0);
                  Grow(1)(b);
                },
                header},
               {"row count above the rows", SetU32(16, 4), header},
               {"row count below the rows", SetU32(16, 2), header},
               {"rows with a partial row", Both(Grow(100), SetU32(16, 3)), header},
               {"total size differs", AddU32(0, 152), header},
               {"version 2", SetU32(4, 2), header},
               {"another kind", SetU32(8, 4), header},
               {"another zone", SetU32(12, 0), header},
               {"row size 160", SetU32(20, 160), header},
           },
           [](std::span<const std::uint8_t> bytes) { CheckRealtimeSnapshotReply(bytes, 2, 1); });
}

TEST(ChartRepliesTest, NodeChartMustHoldItsRing) {
  const std::string invalid = "0x8007000d The driver returned an invalid chart";
  RunCases(NodeChartReply(60, 59),
           {
               {"60 seconds", nullptr, ""},
               {"no ring", [](Bytes& b) { b = NodeChartReply(0, 0); }, ""},
               {"truncated header", Resize(47), invalid},
               {"total size differs", AddU32(0, 32), invalid},
               {"seconds above the samples", SetU32(16, 61), invalid},
               {"seconds below the samples", Both(SetU32(16, 59), SetU32(20, 0)), invalid},
               {"head outside the ring", SetU32(20, 60), invalid},
               {"seconds overflowing 32 bits", SetU32(16, 0x08000000), invalid},
           },
           [](std::span<const std::uint8_t> bytes) { CheckNodeChartReply(bytes); });
}

TEST(ChartRepliesTest, ChartRangeMustHoldItsSeconds) {
  const std::string invalid = "0x8007000d The driver returned an invalid chart range";
  RunCases(ChartRangeReply(300),
           {
               {"300 seconds", nullptr, ""},
               {"no seconds", [](Bytes& b) { b = ChartRangeReply(0); }, ""},
               {"truncated header", Resize(63), invalid},
               {"total size differs", AddU32(0, 1), invalid},
               {"count above the samples", SetU32(24, 301), invalid},
               {"three series", SetU32(28, 3), invalid},
           },
           [](std::span<const std::uint8_t> bytes) { CheckChartRangeReply(bytes); });
}

TEST(DiscardTelemetryTest, ChecksLengthCountAndLossInterval) {
  const std::string truncated = "Truncated discard telemetry header";
  const std::string length = "Invalid discard telemetry batch length";
  const std::string interval = "Invalid discard loss interval";
  RunCases(DiscardReply({.records = 2}),
           {
               {"two records", nullptr, ""},
               {"drops with their interval", [](Bytes& b) { b = DiscardReply({.dropped = 3, .firstDrop = 5, .lastDrop = 5}); }, ""},
               {"version 1 header read as version 2", [](Bytes& b) { b = DiscardReply({.version2 = false}); }, truncated},
               {"71 bytes", Resize(71), truncated},
               {"total size differs", AddU32(0, 120), length},
               {"count above the records", SetU32(4, 3), length},
               {"count below the records", SetU32(4, 1), length},
               {"a partial record", Both(Grow(60), SetU32(4, 2)), length},
               {"dropped without a first time", Both(SetU64(kDiscardDropped, 3), SetU64(kDiscardLastDrop, 9)), interval},
               {"last drop before the first",
                Both(SetU64(kDiscardDropped, 1), Both(SetU64(kDiscardFirstDrop, 9), SetU64(kDiscardLastDrop, 8))),
                interval},
               {"a last drop time without drops", SetU64(kDiscardLastDrop, 9), interval},
           },
           [](std::span<const std::uint8_t> bytes) { ParseDiscardTelemetry(bytes, DiscardHeaderVersion::V2); });
  // Version 1: a 56-byte header, and no loss interval to check.
  RunCases(DiscardReply({.version2 = false, .records = 1}),
           {
               {"one record", nullptr, ""},
               {"drops without times", SetU64(kDiscardDropped, 3), ""},
               {"55 bytes", Resize(55), truncated},
               {"a version 2 reply", [](Bytes& b) { b = DiscardReply({.records = 1}); }, length},
           },
           [](std::span<const std::uint8_t> bytes) { ParseDiscardTelemetry(bytes, DiscardHeaderVersion::V1); });
}

TEST(DiscardTelemetryTest, AnnouncingMoreThanTheRingFailsEvenWhenTheLengthMatches) {
  const Bytes bytes = DiscardReply({.records = 4097});
  EXPECT_EQ(ErrorOf([&] { ParseDiscardTelemetry(bytes, DiscardHeaderVersion::V2); }),
            "Invalid discard telemetry batch length");
  EXPECT_EQ(ParseDiscardTelemetry(DiscardReply({.records = 4096}), DiscardHeaderVersion::V2).records.size(), 4096u);
}

TEST(DiscardTelemetryTest, CopiesTheCountersAndRecords) {
  const DiscardTelemetryBatch batch = ParseDiscardTelemetry(
      DiscardReply({.records = 2, .dropped = 4, .firstDrop = 100, .lastDrop = 200}), DiscardHeaderVersion::V2);
  ASSERT_EQ(batch.records.size(), 2u);
  EXPECT_EQ(batch.records[1].eventTime, 1001u);
  EXPECT_EQ(batch.capacity, 4096u);
  EXPECT_EQ(batch.ingestMode, 1u);
  EXPECT_EQ(batch.receivedEventCount, 77u);
  EXPECT_EQ(batch.droppedEventCount, 4u);
  EXPECT_EQ(batch.firstDropTime, 100u);
  EXPECT_EQ(batch.lastDropTime, 200u);
  EXPECT_EQ(batch.coalescedEventCount, 5u);
  EXPECT_EQ(batch.queueHighWaterMark, 12u);
  EXPECT_EQ(batch.eventsRemaining, 3u);
  EXPECT_TRUE(batch.processPaths.empty() && batch.appIdentityIds.empty() && batch.filterPurposes.empty() &&
              batch.filterSnapshotIds.empty());

  // A version 1 reply has no drop times; the bytes where version 2 keeps
  // them belong to the first record.
  const DiscardTelemetryBatch v1 = ParseDiscardTelemetry(DiscardReply({.version2 = false, .records = 1, .dropped = 2}),
                                                         DiscardHeaderVersion::V1);
  EXPECT_EQ(v1.firstDropTime, 0u);
  EXPECT_EQ(v1.lastDropTime, 0u);
  EXPECT_EQ(v1.records.at(0).eventTime, 1000u);
}

TEST(ReplyEvidenceReplyTest, ChecksSizeAndHeader) {
  const std::string invalid = "Invalid reply evidence snapshot";
  RunCases(ReplyEvidenceReply(3, 42, 0),
           {
               {"three records", nullptr, ""},
               {"no records", [](Bytes& b) { b = ReplyEvidenceReply(0, 42, 0); }, ""},
               {"the largest reply", [](Bytes& b) { b = ReplyEvidenceReply(16384, 42, 0); }, ""},
               {"above the largest reply", Resize(32 + 16384 * 72 + 1), "Oversized reply evidence snapshot"},
               {"31 bytes", Resize(31), "Truncated reply evidence header"},
               {"version 2", SetU32(0, 2), invalid},
               {"record size 96", SetU32(4, 96), invalid},
               {"16385 records", SetU32(8, 16385), invalid},
               {"count above the records", SetU32(8, 4), invalid},
               {"a partial record", Resize(32 + 3 * 72 + 10), invalid},
               {"no driver session", SetU64(16, 0), invalid},
           },
           [](std::span<const std::uint8_t> bytes) { ParseReplyEvidenceSnapshot(bytes); });
  const ReplyEvidenceSnapshot snapshot = ParseReplyEvidenceSnapshot(ReplyEvidenceReply(2, 42, 7));
  EXPECT_EQ(snapshot.driverSession, 42u);
  EXPECT_EQ(snapshot.overwrittenCount, 7u);
  ASSERT_EQ(snapshot.records.size(), 2u);
  EXPECT_EQ(snapshot.records[1].flowId, 501u);
}

}  // namespace
}  // namespace quill
