// The reply-evidence ring: which closed flows it keeps, the 2 s clock-jump
// guard at write and read, the 1920 s age, overwriting, and the level and
// size checks of its reply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/reply_evidence.h"
#include "driver_state_fixture.h"
#include "platform/kernel_irql.h"
#include "platform/kernel_time.h"

namespace quill::drv {
namespace {

namespace kernel = platform::kernel;

struct EvidenceReply {
  NTSTATUS status = 0;
  std::uint32_t bytes = 0;
  QUILL_REPLY_EVIDENCE_HEADER header{};
  std::vector<QUILL_REPLY_EVIDENCE_RECORD> records;
};

class ReplyEvidenceTest : public DriverStateTest {
 protected:
  // An outbound TCP flow created now that sent at once; close it with
  // Close() after the test moved the clocks.
  ReplyEvidenceFlow OpenFlow(std::uint64_t flowId) {
    ReplyEvidenceFlow flow;
    flow.flowId = flowId;
    flow.direction = 1;
    flow.zoneFlags = QUILL_FLOW_INTERNET;
    flow.ipVersion = 4;
    flow.protocol = 6;
    flow.interfaceIndex = 7;
    flow.compartmentId = 1;
    flow.localPort = 50000;
    flow.remotePort = 443;
    const std::uint8_t local[4] = {192, 168, 1, 20};
    const std::uint8_t remote[4] = {203, 0, 113, 5};
    std::memcpy(flow.localAddress, local, 4);
    std::memcpy(flow.remoteAddress, remote, 4);
    flow.firstSeen = Now();
    flow.createdInterruptTime = kernel::QueryInterruptTime();
    flow.lastSendTime = Now();
    return flow;
  }

  void Close(ReplyEvidenceFlow& flow) {
    flow.closeTime = Now();
    ReplyEvidenceRecordClose(flow);
  }

  // A flow that lived `seconds` and closed now.
  void RecordFlow(std::uint64_t flowId, double seconds = 2) {
    ReplyEvidenceFlow flow = OpenFlow(flowId);
    AdvanceSeconds(seconds);
    Close(flow);
  }

  static EvidenceReply Query(std::size_t outputLength = QUILL_REPLY_EVIDENCE_MIN_OUTPUT) {
    std::vector<std::uint8_t> output(outputLength, 0xEE);
    EvidenceReply reply;
    reply.status = QueryReplyEvidence(output.data(), output.size(), &reply.bytes);
    if (reply.status != platform::STATUS_SUCCESS) return reply;
    std::memcpy(&reply.header, output.data(), sizeof(reply.header));
    reply.records.resize(reply.header.count);
    if (!reply.records.empty()) std::memcpy(reply.records.data(), output.data() + sizeof(reply.header),
                reply.records.size() * sizeof(QUILL_REPLY_EVIDENCE_RECORD));
    return reply;
  }
};

TEST_F(ReplyEvidenceTest, AClosedOutboundFlowThatSentIsReplied) {
  ReplyEvidenceFlow flow = OpenFlow(0x1122334455667788);
  const std::uint64_t sent = flow.lastSendTime;
  AdvanceSeconds(5);
  Close(flow);

  EvidenceReply reply = Query();
  ASSERT_EQ(reply.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(reply.bytes, 32u + 72u);
  EXPECT_EQ(reply.header.version, 1u);
  EXPECT_EQ(reply.header.recordSize, 72u);
  EXPECT_EQ(reply.header.driverSession, Driver().driverStartTime);
  EXPECT_EQ(reply.header.overwrittenCount, 0u);
  ASSERT_EQ(reply.records.size(), 1u);
  const QUILL_REPLY_EVIDENCE_RECORD& record = reply.records[0];
  EXPECT_EQ(record.lastSendTime, sent);
  EXPECT_EQ(record.flowId, 0x1122334455667788u);
  EXPECT_EQ(record.ipVersion, 4u);
  EXPECT_EQ(record.protocol, 6u);
  EXPECT_EQ(record.interfaceIndex, 7u);
  EXPECT_EQ(record.compartmentId, 1u);
  EXPECT_EQ(record.localPort, 50000u);
  EXPECT_EQ(record.remotePort, 443u);
  EXPECT_EQ(record.remoteAddress[0], 203u);
  EXPECT_EQ(record.reserved, 0u);

  // Reading removes nothing.
  EXPECT_EQ(Query().records.size(), 1u);
}

TEST_F(ReplyEvidenceTest, OnlyOutboundTcpAndUdpFlowsThatSentAreKept) {
  struct Case {
    const char* flow;
    void (*apply)(ReplyEvidenceFlow&);
    bool kept;
  };
  const Case cases[] = {
      {"UDP that sent", [](ReplyEvidenceFlow& f) { f.protocol = 17; }, true},
      {"UDP that never sent", [](ReplyEvidenceFlow& f) { f.protocol = 17, f.lastSendTime = 0; }, false},
      {"inbound", [](ReplyEvidenceFlow& f) { f.direction = 0; }, false},
      {"loopback", [](ReplyEvidenceFlow& f) { f.zoneFlags = QUILL_FLOW_LOOPBACK; }, false},
      {"ICMP", [](ReplyEvidenceFlow& f) { f.protocol = 1; }, false},
      {"no interface", [](ReplyEvidenceFlow& f) { f.interfaceIndex = 0; }, false},
      {"no compartment", [](ReplyEvidenceFlow& f) { f.compartmentId = 0; }, false},
      {"sent after its close", [](ReplyEvidenceFlow& f) { f.lastSendTime = f.closeTime + 1; }, false},
      {"closed before it was seen", [](ReplyEvidenceFlow& f) { f.firstSeen = f.closeTime + 1; }, false},
  };
  std::uint64_t flowId = 1;
  for (const Case& c : cases) {
    const std::size_t before = Query().records.size();
    ReplyEvidenceFlow flow = OpenFlow(flowId++);
    AdvanceSeconds(3);
    flow.closeTime = Now();
    c.apply(flow);
    ReplyEvidenceRecordClose(flow);
    EXPECT_EQ(Query().records.size(), before + (c.kept ? 1 : 0)) << c.flow;
  }
}

TEST_F(ReplyEvidenceTest, AWallClockJumpOfMoreThanTwoSecondsDuringTheFlowKeepsItOut) {
  ReplyEvidenceFlow jumped = OpenFlow(1);
  AdvanceSeconds(10);
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() + static_cast<std::int64_t>(2 * kSecond + 1));
  Close(jumped);
  EXPECT_EQ(Query().records.size(), 0u);

  ReplyEvidenceFlow nudged = OpenFlow(2);
  AdvanceSeconds(10);
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() - static_cast<std::int64_t>(2 * kSecond));
  Close(nudged);
  EXPECT_EQ(Query().records.size(), 1u) << "a 2 s difference is tolerated";
}

TEST_F(ReplyEvidenceTest, AWallClockJumpAfterTheCloseLeavesRecordsOutOfTheReply) {
  RecordFlow(1);
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() + static_cast<std::int64_t>(3 * kSecond));
  EXPECT_EQ(Query().records.size(), 0u);
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() - static_cast<std::int64_t>(3 * kSecond));
  EXPECT_EQ(Query().records.size(), 1u) << "the record stays in the ring";
  clock_.SetSystemTime(clock_.SystemTimeAsFileTime() - static_cast<std::int64_t>(kSecond));
  EXPECT_EQ(Query().records.size(), 0u) << "a wall clock before the close";
}

TEST_F(ReplyEvidenceTest, RecordsAgeOutAfter1920Seconds) {
  RecordFlow(1);
  clock_.Advance100ns(kReplyEvidenceMaxAge - 1);
  EXPECT_EQ(Query().records.size(), 1u);
  clock_.Advance100ns(1);
  EXPECT_EQ(Query().records.size(), 0u);
}

TEST_F(ReplyEvidenceTest, OverwritingYoungRecordsIsCounted) {
  // 16,384 records within 32 minutes fill the ring; each newer one pushes
  // out one that still counts.
  for (std::uint64_t id = 1; id <= QUILL_REPLY_EVIDENCE_CAPACITY; ++id) RecordFlow(id, 0.05);
  EvidenceReply full = Query();
  EXPECT_EQ(full.records.size(), QUILL_REPLY_EVIDENCE_CAPACITY);
  EXPECT_EQ(full.header.overwrittenCount, 0u);

  RecordFlow(QUILL_REPLY_EVIDENCE_CAPACITY + 1, 0.05);
  RecordFlow(QUILL_REPLY_EVIDENCE_CAPACITY + 2, 0.05);
  EvidenceReply reply = Query();
  EXPECT_EQ(reply.header.overwrittenCount, 2u);
  ASSERT_EQ(reply.records.size(), QUILL_REPLY_EVIDENCE_CAPACITY);
  EXPECT_EQ(reply.records.front().flowId, 3u) << "oldest first";
  EXPECT_EQ(reply.records.back().flowId, QUILL_REPLY_EVIDENCE_CAPACITY + 2);

  // Records past 1920 s are overwritten without counting.
  AdvanceSeconds(1920);
  RecordFlow(QUILL_REPLY_EVIDENCE_CAPACITY + 3, 0.05);
  EXPECT_EQ(Query().header.overwrittenCount, 2u);
}

TEST_F(ReplyEvidenceTest, TheReplyNeedsAPassiveCallerAndRoomForTheWholeRing) {
  RecordFlow(1);
  {
    kernel::ScopedIrql dispatch(kernel::DISPATCH_LEVEL);
    EXPECT_EQ(Query().status, platform::STATUS_INVALID_DEVICE_STATE);
  }
  {
    kernel::ScopedIrql apc(kernel::APC_LEVEL);
    EXPECT_EQ(Query().status, platform::STATUS_SUCCESS);
  }
  EvidenceReply small = Query(1 << 20);
  EXPECT_EQ(small.status, platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.bytes, 0u);
  EXPECT_EQ(Query(QUILL_REPLY_EVIDENCE_MIN_OUTPUT - 1).status, platform::STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
}  // namespace quill::drv
