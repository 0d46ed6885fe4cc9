// The discard ring: capacity and drops, coalescing, fill levels, the V1 and
// V2 drains and bit 0x4.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/discard_ring.h"
#include "driver/driver_settings.h"
#include "driver_state_fixture.h"

namespace quill::drv {
namespace {

struct Drained {
  NTSTATUS status = 0;
  std::uint32_t bytes = 0;
  QUILL_DISCARD_HEADER_V2 header{};  // V1: the last two fields stay 0
  std::vector<QUILL_DISCARD_RECORD> records;
};

class DiscardRingTest : public DriverStateTest {
 protected:
  void SetUp() override {
    DriverStateTest::SetUp();
    Configure(kDiscardRingSlots, kDiscardRingSlots);
  }

  // Telemetry on with this capacity and drain batch.
  static void Configure(std::uint32_t capacity, std::uint32_t batch) {
    QUILL_DRIVER_SETTINGS settings{};
    settings.mask = QUILL_SETTINGS_DISCARD_TELEMETRY | QUILL_SETTINGS_DISCARD_LIMITS;
    settings.discardTelemetryEnabled = 1;
    settings.discardRingCapacity = capacity;
    settings.discardBatchLimit = batch;
    ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  }

  // An inbound TCP discard from the internet to `localPort` at `time`.
  static QUILL_DISCARD_RECORD Discard(std::uint32_t localPort, std::uint64_t time) {
    QUILL_DISCARD_RECORD record{};
    record.eventTime = time;
    record.layerId = 13;
    record.ipVersion = 4;
    record.protocol = 6;
    record.localPort = localPort;
    record.remotePort = 40000;
    const std::uint8_t remote[4] = {203, 0, 113, 9};
    std::memcpy(record.remoteAddress, remote, sizeof(remote));
    record.zone = 1;
    record.flags = QUILL_DISCARD_INTERNET | QUILL_DISCARD_NO_METADATA;
    record.sampleWeight = 1;
    return record;
  }

  static Drained Drain(DiscardReplyVersion version, std::size_t outputLength = 1 << 20) {
    std::vector<std::uint8_t> output(outputLength, 0xEE);
    Drained drained;
    std::uint32_t needed = 0;
    drained.status = DiscardRingDrain(output.data(), output.size(), version, &drained.bytes, &needed);
    if (drained.status != platform::STATUS_SUCCESS) return drained;
    const std::size_t headerSize =
        version == DiscardReplyVersion::V2 ? sizeof(QUILL_DISCARD_HEADER_V2) : sizeof(QUILL_DISCARD_HEADER);
    std::memcpy(&drained.header, output.data(), headerSize);
    drained.records.resize(drained.header.count);
    if (!drained.records.empty()) {
      std::memcpy(drained.records.data(), output.data() + headerSize,
                  drained.records.size() * sizeof(QUILL_DISCARD_RECORD));
    }
    return drained;
  }
};

TEST_F(DiscardRingTest, PortScanKeepsTheCapacityAndCountsTheDropsWithTheirSpan) {
  // 65,535 ports in 2 seconds, one discard each: none merges with another.
  constexpr std::uint32_t kPorts = 65535;
  const std::uint64_t start = Now();
  auto timeOf = [&](std::uint32_t port) { return start + (port - 1) * (2 * kSecond) / kPorts; };
  for (std::uint32_t port = 1; port <= kPorts; ++port) DiscardRingAppend(Discard(port, timeOf(port)));

  Drained drained = Drain(DiscardReplyVersion::V2);
  ASSERT_EQ(drained.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(drained.header.count, kDiscardRingSlots);
  EXPECT_EQ(drained.bytes, 72 + 120 * kDiscardRingSlots);
  EXPECT_EQ(drained.header.totalSize, drained.bytes);
  EXPECT_EQ(drained.header.capacity, kDiscardRingSlots);
  EXPECT_EQ(drained.header.receivedEventCount, kPorts);
  EXPECT_EQ(drained.header.droppedEventCount, kPorts - kDiscardRingSlots);
  EXPECT_EQ(drained.header.coalescedEventCount, 0u);
  EXPECT_EQ(drained.header.queueHighWaterMark, kDiscardRingSlots);
  EXPECT_EQ(drained.header.eventsRemaining, 0u);
  EXPECT_EQ(drained.header.ingestMode, 0u);
  EXPECT_EQ(drained.header.firstDropTime, timeOf(kDiscardRingSlots + 1));
  EXPECT_EQ(drained.header.lastDropTime, timeOf(kPorts));
  EXPECT_EQ(drained.records.front().localPort, 1u);
  EXPECT_EQ(drained.records.back().localPort, kDiscardRingSlots);
  EXPECT_EQ(drained.records.back().ingestMode, 3u);

  // The drain took the drops: the next one reports none.
  Drained again = Drain(DiscardReplyVersion::V2);
  EXPECT_EQ(again.header.count, 0u);
  EXPECT_EQ(again.header.droppedEventCount, 0u);
  EXPECT_EQ(again.header.firstDropTime, 0u);
  EXPECT_EQ(again.header.lastDropTime, 0u);
  EXPECT_EQ(again.header.receivedEventCount, kPorts);
}

TEST_F(DiscardRingTest, IdenticalFloodCoalescesIntoOneRecord) {
  constexpr std::uint32_t kEvents = 10000;
  const std::uint64_t start = Now();
  for (std::uint32_t i = 0; i < kEvents; ++i) DiscardRingAppend(Discard(445, start + i * (kSecond / 10)));

  Drained drained = Drain(DiscardReplyVersion::V1);
  ASSERT_EQ(drained.records.size(), 1u);
  EXPECT_EQ(drained.records[0].coalescedCount, kEvents);
  EXPECT_EQ(drained.records[0].eventTime, start + (kEvents - 1) * (kSecond / 10));
  EXPECT_EQ(drained.records[0].ingestMode, 0u);
  EXPECT_EQ(drained.header.coalescedEventCount, kEvents - 1);
  EXPECT_EQ(drained.header.receivedEventCount, kEvents);
  EXPECT_EQ(Drain(DiscardReplyVersion::V1).header.coalescedEventCount, 0u);
}

TEST_F(DiscardRingTest, OnlyTheSameEventWithinTwoSecondsMerges) {
  struct Case {
    const char* change;
    void (*apply)(QUILL_DISCARD_RECORD&);
    std::uint64_t later;  // after the first event
    bool merges;
  };
  const Case cases[] = {
      {"nothing, 2 s later", [](QUILL_DISCARD_RECORD&) {}, 2 * kSecond, true},
      {"nothing, 2.5 s later", [](QUILL_DISCARD_RECORD&) {}, 25 * kSecond / 10, false},
      {"interface", [](QUILL_DISCARD_RECORD& r) { r.interfaceIndex = 7; }, kSecond, true},
      {"sub-interface", [](QUILL_DISCARD_RECORD& r) { r.subInterfaceIndex = 3; }, kSecond, true},
      {"compartment", [](QUILL_DISCARD_RECORD& r) { r.compartmentId = 2; }, kSecond, true},
      {"zone", [](QUILL_DISCARD_RECORD& r) { r.zone = 0; }, kSecond, true},
      {"remote port", [](QUILL_DISCARD_RECORD& r) { r.remotePort = 40001; }, kSecond, false},
      {"filter", [](QUILL_DISCARD_RECORD& r) { r.filterId = 99; }, kSecond, false},
      {"reason", [](QUILL_DISCARD_RECORD& r) { r.discardReason = 1; }, kSecond, false},
      {"module", [](QUILL_DISCARD_RECORD& r) { r.discardModule = 1; }, kSecond, false},
      {"process", [](QUILL_DISCARD_RECORD& r) { r.processId = 1234; }, kSecond, false},
      {"flags", [](QUILL_DISCARD_RECORD& r) { r.flags |= QUILL_DISCARD_LOOPBACK; }, kSecond, false},
      {"remote address", [](QUILL_DISCARD_RECORD& r) { r.remoteAddress[3] = 10; }, kSecond, false},
      {"local address", [](QUILL_DISCARD_RECORD& r) { r.localAddress[0] = 10; }, kSecond, false},
      {"layer", [](QUILL_DISCARD_RECORD& r) { r.layerId = 45; }, kSecond, false},
      {"direction", [](QUILL_DISCARD_RECORD& r) { r.direction = 1; }, kSecond, false},
      {"protocol", [](QUILL_DISCARD_RECORD& r) { r.protocol = 17; }, kSecond, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t start = Now();
    DiscardRingAppend(Discard(445, start));
    QUILL_DISCARD_RECORD second = Discard(445, start + c.later);
    c.apply(second);
    DiscardRingAppend(second);
    Drained drained = Drain(DiscardReplyVersion::V1);
    ASSERT_EQ(drained.records.size(), c.merges ? 1u : 2u) << c.change;
    if (c.merges) {
      EXPECT_EQ(drained.records[0].coalescedCount, 2u) << c.change;
      EXPECT_EQ(drained.records[0].eventTime, start + c.later) << c.change;
    } else {
      EXPECT_EQ(drained.records[0].coalescedCount, 0u) << c.change;
    }
    AdvanceSeconds(10);
  }
}

TEST_F(DiscardRingTest, AnEarlierEventDoesNotMerge) {
  const std::uint64_t start = Now();
  DiscardRingAppend(Discard(445, start));
  DiscardRingAppend(Discard(445, start - 1));
  EXPECT_EQ(Drain(DiscardReplyVersion::V1).records.size(), 2u);
}

TEST_F(DiscardRingTest, FillLevelsAndDropSpanAtASmallCapacity) {
  Configure(10, 256);
  const std::uint64_t start = Now();
  for (std::uint32_t i = 0; i < 12; ++i) DiscardRingAppend(Discard(1000 + i, start + i * kSecond));

  Drained drained = Drain(DiscardReplyVersion::V2);
  ASSERT_EQ(drained.records.size(), 10u);
  EXPECT_EQ(drained.header.capacity, 10u);
  EXPECT_EQ(drained.header.droppedEventCount, 2u);
  EXPECT_EQ(drained.header.firstDropTime, start + 10 * kSecond);
  EXPECT_EQ(drained.header.lastDropTime, start + 11 * kSecond);
  EXPECT_EQ(drained.records[6].ingestMode, 0u);  // 7 of 10
  EXPECT_EQ(drained.records[7].ingestMode, 1u);  // 8 of 10
  EXPECT_EQ(drained.records[8].ingestMode, 2u);  // 9 of 10
  EXPECT_EQ(drained.records[9].ingestMode, 3u);  // full
  for (const auto& record : drained.records) EXPECT_EQ(record.sampleWeight, 1u);
}

TEST_F(DiscardRingTest, FillLevelBoundaries) {
  EXPECT_EQ(DiscardFillLevel(0, 4096), 0u);
  EXPECT_EQ(DiscardFillLevel(3071, 4096), 0u);
  EXPECT_EQ(DiscardFillLevel(3072, 4096), 1u);
  EXPECT_EQ(DiscardFillLevel(3686, 4096), 1u);
  EXPECT_EQ(DiscardFillLevel(3687, 4096), 2u);
  EXPECT_EQ(DiscardFillLevel(4095, 4096), 2u);
  EXPECT_EQ(DiscardFillLevel(4096, 4096), 3u);
  EXPECT_EQ(DiscardFillLevel(1, 1), 3u);
}

TEST_F(DiscardRingTest, AV1DrainResetsTheDropTimesThatV2Reports) {
  Configure(2, 256);
  const std::uint64_t start = Now();
  for (std::uint32_t i = 0; i < 4; ++i) DiscardRingAppend(Discard(1000 + i, start + i * kSecond));
  Drained v1 = Drain(DiscardReplyVersion::V1);
  EXPECT_EQ(v1.bytes, 56u + 2 * 120);
  EXPECT_EQ(v1.header.droppedEventCount, 2u);

  for (std::uint32_t i = 4; i < 7; ++i) DiscardRingAppend(Discard(1000 + i, start + i * kSecond));
  Drained v2 = Drain(DiscardReplyVersion::V2);
  EXPECT_EQ(v2.bytes, 72u + 2 * 120);
  EXPECT_EQ(v2.header.droppedEventCount, 1u);
  EXPECT_EQ(v2.header.firstDropTime, start + 6 * kSecond);
  EXPECT_EQ(v2.header.lastDropTime, start + 6 * kSecond);
}

TEST_F(DiscardRingTest, DrainsInBatchesAndRaisesBitFourWhileRecordsRemain) {
  TakeNotification();
  const std::uint64_t start = Now();
  DiscardRingAppend(Discard(1, start));
  EXPECT_EQ(TakeNotification().eventBits, QUILL_EVENT_DISCARDS) << "appended to an empty ring";
  DiscardRingAppend(Discard(2, start));
  DiscardRingAppend(Discard(3, start));
  EXPECT_EQ(TakeNotification().eventBits, 0u) << "the ring was not empty";

  // Room for one record (56 + 120 bytes): one comes, two remain.
  Drained one = Drain(DiscardReplyVersion::V1, 176);
  ASSERT_EQ(one.records.size(), 1u);
  EXPECT_EQ(one.records[0].localPort, 1u);
  EXPECT_EQ(one.header.eventsRemaining, 2u);
  EXPECT_EQ(TakeNotification().eventBits, QUILL_EVENT_DISCARDS);

  // The drain batch limits a drain too.
  Configure(kDiscardRingSlots, 1);
  Drained batch = Drain(DiscardReplyVersion::V2);
  ASSERT_EQ(batch.records.size(), 1u);
  EXPECT_EQ(batch.records[0].localPort, 2u);
  EXPECT_EQ(TakeNotification().eventBits, QUILL_EVENT_DISCARDS);

  Drained last = Drain(DiscardReplyVersion::V2);
  ASSERT_EQ(last.records.size(), 1u);
  EXPECT_EQ(last.header.eventsRemaining, 0u);
  EXPECT_EQ(TakeNotification().eventBits, 0u) << "nothing left";
}

TEST_F(DiscardRingTest, AnOutputShorterThanTheHeaderIsRefusedWithItsSize) {
  std::vector<std::uint8_t> output(71);
  std::uint32_t bytes = 1;
  std::uint32_t needed = 0;
  EXPECT_EQ(DiscardRingDrain(output.data(), output.size(), DiscardReplyVersion::V2, &bytes, &needed),
            platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(needed, 72u);
  EXPECT_EQ(DiscardRingDrain(output.data(), 55, DiscardReplyVersion::V1, &bytes, &needed),
            platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 56u);
}

TEST_F(DiscardRingTest, SwitchingTelemetryOffDropsTheQueueButKeepsTheCounters) {
  const std::uint64_t start = Now();
  DiscardRingAppend(Discard(1, start));
  DiscardRingAppend(Discard(2, start));

  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_DISCARD_TELEMETRY;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  DiscardRingAppend(Discard(3, start));  // not recorded while off
  settings.discardTelemetryEnabled = 1;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);

  Drained drained = Drain(DiscardReplyVersion::V1);
  EXPECT_EQ(drained.records.size(), 0u);
  EXPECT_EQ(drained.header.receivedEventCount, 2u);
  EXPECT_EQ(drained.header.queueHighWaterMark, 2u);
}

}  // namespace
}  // namespace quill::drv
