// The device client's snapshot readers against a scripted device: the
// queries they send, the buffers they offer, the caches they keep and the
// marks of requests the driver lacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "firewall/quillmarrow_device.h"
#include "firewall/tests/drive_table_environment.h"
#include "firewall/tests/scripted_device_test.h"
#include "firewall/tests/thrown_error.h"
#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill {
namespace {

using platform::HresultFromWin32;
using testing::Bytes;
using testing::NodeSnapshot;
using testing::NodeSnapshotSpec;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::SizedAnswer;

constexpr std::u16string_view kAppDevicePath = u"\\Device\\HarddiskVolume3\\Windows\\app.exe";

// S-1-5-80-1-2-3-4-5 (a service SID).
Bytes ServiceSidBytes() {
  Bytes sid = {1, 6, 0, 0, 0, 0, 0, 5};
  for (std::uint32_t sub : {80u, 1u, 2u, 3u, 4u, 5u}) {
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<std::uint8_t>(sub >> (8 * i)));
  }
  return sid;
}

template <typename Record>
Record RecordOf(const Bytes& bytes) {
  Record record{};
  EXPECT_EQ(bytes.size(), sizeof(record));
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
  return record;
}

// Identities i = from..to-1 with name index 0, and their application records.
NodeSnapshotSpec Apps(std::uint32_t from, std::uint32_t to) {
  NodeSnapshotSpec spec;
  spec.nameCount = 1;
  spec.names = {u"SYSTEM"};
  for (std::uint32_t id = from; id < to; ++id) {
    spec.appIds.push_back(id);
    spec.identities.push_back({id, 0, {}});
  }
  return spec;
}

class SnapshotReadersTest : public testing::ScriptedDeviceTest {
 protected:
  SnapshotReadersTest() {
    script_.SetErrorOutput(testing::ErrorOutput::Returned);
    device_.Open();
  }

  void Answer(std::uint32_t code, Bytes reply) {
    script_.On(code, [reply](const ScriptedCall& call) { return SizedAnswer(reply, call.outputLength); });
  }
  void Fail(std::uint32_t code, platform::NTSTATUS status) {
    script_.On(code, [status](const ScriptedCall&) { return ScriptedAnswer{status, 0, {}}; });
  }
  // Node data answered from `replies`, one a request that fits.
  void AnswerNodeData(std::vector<Bytes> replies) {
    auto queue = std::make_shared<std::vector<Bytes>>(std::move(replies));
    script_.On(IOCTL_QUILL_GET_NODE_DATA, [queue](const ScriptedCall& call) {
      const ScriptedAnswer answer = SizedAnswer(queue->front(), call.outputLength);
      if (answer.status == platform::STATUS_SUCCESS && queue->size() > 1) queue->erase(queue->begin());
      return answer;
    });
  }
  std::vector<QUILL_NODE_QUERY> NodeQueries() const {
    std::vector<QUILL_NODE_QUERY> queries;
    for (const ScriptedCall& call : script_.CallsOf(IOCTL_QUILL_GET_NODE_DATA)) {
      queries.push_back(RecordOf<QUILL_NODE_QUERY>(call.input));
    }
    return queries;
  }
  std::vector<std::uint32_t> KnownAppIds() const {
    std::vector<std::uint32_t> ids;
    for (const DriverAppIdentity& app : device_.GetKnownApps()) ids.push_back(app.appId);
    return ids;
  }
};

TEST_F(SnapshotReadersTest, NodeDataAsksForWhatTheCachesLackAndFillsThem) {
  NodeSnapshotSpec first;
  first.nameCount = 2;
  first.names = {u"SYSTEM", std::u16string(kAppDevicePath)};
  first.appIds = {0, 1};
  first.identities = {{0, 0, {}}, {1, 1, ServiceSidBytes()}};
  NodeSnapshotSpec second;
  second.nameCount = 3;
  second.names = {u"\\Device\\HarddiskVolume9\\b.exe"};
  second.identities = {{2, 2, {}}, {3, 7, {}}};
  const Bytes firstReply = NodeSnapshot(first);
  AnswerNodeData({firstReply, NodeSnapshot(second)});

  EXPECT_EQ(device_.GetNodeData(QUILL_SECTION_DEFAULT, 1), firstReply);
  device_.GetNodeData(QUILL_SECTION_IDENTITIES, 0);

  const std::vector<QUILL_NODE_QUERY> queries = NodeQueries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].sinceAppId, 0xFFFFFFFFu);
  EXPECT_EQ(queries[0].knownNameCount, 0u);
  EXPECT_EQ(queries[0].sections, QUILL_SECTION_DEFAULT);
  EXPECT_EQ(queries[0].takeDeltas, 1);
  EXPECT_EQ(queries[1].sinceAppId, 1u);
  EXPECT_EQ(queries[1].knownNameCount, 2u);
  EXPECT_EQ(queries[1].sections, QUILL_SECTION_IDENTITIES);
  EXPECT_EQ(queries[1].takeDeltas, 0);
  for (const QUILL_NODE_QUERY& query : queries) {
    EXPECT_THAT(query.reserved, ::testing::ElementsAre(0, 0, 0));
  }

  const std::vector<DriverAppIdentity> apps = device_.GetKnownApps();
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].devicePath, u"SYSTEM");
  EXPECT_EQ(apps[0].dosPath, u"SYSTEM");
  EXPECT_EQ(apps[0].identitySid, u"");
  EXPECT_EQ(apps[1].devicePath, kAppDevicePath);
  EXPECT_EQ(apps[1].dosPath, u"C:\\Windows\\app.exe");
  EXPECT_EQ(apps[1].identitySid, u"S-1-5-80-1-2-3-4-5");
  EXPECT_EQ(apps[2].dosPath, u"\\Device\\HarddiskVolume9\\b.exe");  // no drive maps it
  // A name index beyond the table gives empty paths.
  EXPECT_EQ(apps[3].devicePath, u"");
  EXPECT_EQ(apps[3].dosPath, u"");
}

TEST_F(SnapshotReadersTest, ARefusedNodeSnapshotLeavesTheCachesUntouched) {
  Bytes broken = NodeSnapshot(Apps(5, 7));
  testing::PutU32(broken, testing::kNodeIdentitiesOffset, testing::GetU32(broken, testing::kNodeIdentitiesOffset) + 2);
  AnswerNodeData({NodeSnapshot(Apps(0, 2)), broken});
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);

  const platform::HresultError error = testing::ThrownError([&] { device_.GetNodeData(QUILL_SECTION_DEFAULT, 0); });
  EXPECT_EQ(error.code(), HresultFromWin32(platform::ERROR_INVALID_DATA));
  EXPECT_EQ(error.message(), u"Invalid driver node snapshot");
  EXPECT_EQ(KnownAppIds(), (std::vector<std::uint32_t>{0, 1}));
  testing::ThrownError([&] { device_.GetNodeData(QUILL_SECTION_DEFAULT, 0); });
  EXPECT_EQ(NodeQueries().back().sinceAppId, 1u);
  EXPECT_EQ(NodeQueries().back().knownNameCount, 1u);
}

TEST_F(SnapshotReadersTest, NodeDataGrowsToTheStatedSizeUpToItsLimit) {
  const Bytes reply = NodeSnapshot(Apps(0, 40));  // above twice the first 4096 bytes
  AnswerNodeData({reply});
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  EXPECT_EQ(OutputLengthsOf(IOCTL_QUILL_GET_NODE_DATA),
            (std::vector<std::uint32_t>{4096, static_cast<std::uint32_t>(reply.size())}));

  script_.On(IOCTL_QUILL_GET_NODE_DATA, [](const ScriptedCall&) {
    Bytes report(4);
    testing::PutU32(report, 0, (16u << 20) + 1);
    return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, report};
  });
  const platform::HresultError error = testing::ThrownError([&] { device_.GetNodeData(QUILL_SECTION_DEFAULT, 0); });
  EXPECT_EQ(error.code(), platform::E_OUTOFMEMORY);
  EXPECT_EQ(error.message(), u"GetNodeData exceeded the maximum buffer size");
}

TEST_F(SnapshotReadersTest, KnownIdentitiesArePrunedOnlyByApplicationQueriesAfterFiftyNewOnes) {
  NodeSnapshotSpec identitiesOnly = Apps(50, 100);
  identitiesOnly.appIds.clear();
  NodeSnapshotSpec tracked;  // the driver still tracks 0..9 and 50..59
  for (std::uint32_t id = 0; id < 10; ++id) tracked.appIds.push_back(id);
  for (std::uint32_t id = 50; id < 60; ++id) tracked.appIds.push_back(id);
  NodeSnapshotSpec noneTracked;
  AnswerNodeData({NodeSnapshot(Apps(0, 50)), NodeSnapshot(identitiesOnly), NodeSnapshot(tracked),
                  NodeSnapshot(noneTracked)});

  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);  // 50 new, all tracked
  device_.GetNodeData(QUILL_SECTION_IDENTITIES, 0);  // 50 new, no application section asked for
  EXPECT_EQ(KnownAppIds().size(), 100u);
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  EXPECT_EQ(KnownAppIds().size(), 20u);
  EXPECT_EQ(KnownAppIds().front(), 0u);
  EXPECT_EQ(KnownAppIds().back(), 59u);
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);  // the count started over: no pruning
  EXPECT_EQ(KnownAppIds().size(), 20u);
}

TEST_F(SnapshotReadersTest, AnEmptyApplicationSectionClearsTheKnownIdentities) {
  AnswerNodeData({NodeSnapshot(Apps(0, 50)), NodeSnapshot(Apps(50, 100)), NodeSnapshot({})});
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  device_.GetNodeData(QUILL_SECTION_IDENTITIES, 0);
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  EXPECT_TRUE(KnownAppIds().empty());
}

TEST_F(SnapshotReadersTest, CloseForgetsTheCachesSoTheNextQueryAsksForEverything) {
  AnswerNodeData({NodeSnapshot(Apps(0, 3))});
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  device_.Close();
  EXPECT_TRUE(device_.GetKnownApps().empty());
  device_.Open();
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 0);
  EXPECT_EQ(NodeQueries().back().sinceAppId, 0xFFFFFFFFu);
  EXPECT_EQ(NodeQueries().back().knownNameCount, 0u);
}

TEST_F(SnapshotReadersTest, RealtimeQueryBufferAndHeaderCheck) {
  Answer(IOCTL_QUILL_GET_REALTIME_SNAPSHOT, testing::RealtimeReply(4, 1, 2));
  EXPECT_EQ(device_.GetRealtimeSnapshot(4, 1, 9).size(), 56u + 2 * 152);
  const auto query = RecordOf<QUILL_REALTIME_QUERY>(script_.CallsOf(IOCTL_QUILL_GET_REALTIME_SNAPSHOT)[0].input);
  EXPECT_EQ(query.size, 24u);
  EXPECT_EQ(query.version, 1u);
  EXPECT_EQ(query.kind, 4u);
  EXPECT_EQ(query.zone, 1u);
  EXPECT_EQ(query.appId, 9u);
  EXPECT_EQ(query.reserved, 0u);

  // A reply of another kind is refused.
  const platform::HresultError error = testing::ThrownError([&] { device_.GetRealtimeSnapshot(2, 1, 0); });
  EXPECT_EQ(error.code(), platform::E_UNEXPECTED);
  EXPECT_EQ(error.message(), u"Invalid Realtime snapshot header");
  EXPECT_EQ(OutputLengthsOf(IOCTL_QUILL_GET_REALTIME_SNAPSHOT), (std::vector<std::uint32_t>{16384, 65536}));

  Fail(IOCTL_QUILL_GET_REALTIME_SNAPSHOT, platform::STATUS_BUFFER_TOO_SMALL);  // no size word: doubles
  const platform::HresultError limit = testing::ThrownError([&] { device_.GetRealtimeSnapshot(1, 0, 0); });
  EXPECT_EQ(limit.code(), platform::E_OUTOFMEMORY);
  EXPECT_EQ(limit.message(), u"Realtime snapshot exceeds its memory limit");
  EXPECT_EQ(OutputLengthsOf(IOCTL_QUILL_GET_REALTIME_SNAPSHOT).back(), 16u << 20);
}

TEST_F(SnapshotReadersTest, NodeChartAsksForTheGlobalChartAndChecksIt) {
  Answer(IOCTL_QUILL_GET_NODE_CHART, testing::NodeChartReply(1800, 3));
  EXPECT_EQ(device_.GetNodeChart().size(), 48u + 1800 * 32);
  const auto query = RecordOf<QUILL_CHART_QUERY>(script_.CallsOf(IOCTL_QUILL_GET_NODE_CHART)[0].input);
  EXPECT_EQ(query.scope, 1u);
  EXPECT_EQ(query.appId | query.processId | query.reserved, 0u);
  EXPECT_EQ(query.flowId, 0u);

  Answer(IOCTL_QUILL_GET_NODE_CHART, testing::NodeChartReply(60, 60));
  EXPECT_EQ(testing::ThrownError([&] { device_.GetNodeChart(); }).message(), u"The driver returned an invalid chart");
}

TEST_F(SnapshotReadersTest, ChartRangeQueryAndADriverWithoutIt) {
  Answer(IOCTL_QUILL_GET_CHART_RANGE, testing::ChartRangeReply(12));
  const ChartRange range = device_.GetChartRange(4, 13300000000, 7, 0x1122334455667788);
  EXPECT_TRUE(range.available);
  EXPECT_EQ(range.bytes.size(), 64u + 12 * 32);
  const ScriptedCall call = script_.CallsOf(IOCTL_QUILL_GET_CHART_RANGE)[0];
  EXPECT_EQ(call.outputLength, 9664u);
  const auto query = RecordOf<QUILL_CHART_RANGE_QUERY>(call.input);
  EXPECT_EQ(query.size, 40u);
  EXPECT_EQ(query.version, 1u);
  EXPECT_EQ(query.scope, 4u);
  EXPECT_EQ(query.appId, 7u);
  EXPECT_EQ(query.processId, 0u);
  EXPECT_EQ(query.maxSeconds, 300u);
  EXPECT_EQ(query.flowId, 0x1122334455667788u);
  EXPECT_EQ(query.afterSecond, 13300000000u);

  Answer(IOCTL_QUILL_GET_CHART_RANGE, Bytes(63, 0));
  const platform::HresultError error = testing::ThrownError([&] { device_.GetChartRange(1, 0, 0, 0); });
  EXPECT_EQ(error.code(), HresultFromWin32(platform::ERROR_INVALID_DATA));
  EXPECT_EQ(error.message(), u"The driver returned an invalid chart range");

  Fail(IOCTL_QUILL_GET_CHART_RANGE, platform::STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_FALSE(device_.GetChartRange(1, 0, 0, 0).available);
  EXPECT_FALSE(device_.GetChartRange(1, 0, 0, 0).available);
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_CHART_RANGE).size(), 3u);  // not asked again
  device_.Close();
  device_.Open();
  Fail(IOCTL_QUILL_GET_CHART_RANGE, platform::STATUS_RETRY);  // asked again; other failures pass on
  EXPECT_EQ(testing::ThrownError([&] { device_.GetChartRange(1, 0, 0, 0); }).code(), HresultFromWin32(platform::ERROR_RETRY));
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_CHART_RANGE).size(), 4u);
}

TEST_F(SnapshotReadersTest, DiscardReadsSizeTheirBufferAndFallBackToVersionOne) {
  EXPECT_TRUE(device_.GetDiscardTelemetry(0).records.empty());
  EXPECT_TRUE(device_.GetDiscardTelemetry(-5).records.empty());
  EXPECT_TRUE(script_.Calls().empty());

  Answer(IOCTL_QUILL_GET_DISCARDS_V2, testing::DiscardReply({.records = 2, .dropped = 1, .firstDrop = 9, .lastDrop = 9}));
  const DiscardTelemetryBatch batch = device_.GetDiscardTelemetry(10000);
  EXPECT_EQ(batch.records.size(), 2u);
  EXPECT_EQ(batch.firstDropTime, 9u);
  device_.GetDiscardTelemetry(3);
  EXPECT_EQ(OutputLengthsOf(IOCTL_QUILL_GET_DISCARDS_V2),
            (std::vector<std::uint32_t>{4096 * 120 + 72, 3 * 120 + 72}));

  Fail(IOCTL_QUILL_GET_DISCARDS_V2, platform::STATUS_NOT_SUPPORTED);
  Answer(IOCTL_QUILL_GET_DISCARDS, testing::DiscardReply({.version2 = false, .records = 1}));
  EXPECT_EQ(device_.GetDiscardTelemetry(5).records.size(), 1u);
  EXPECT_EQ(device_.GetDiscardTelemetry(5).records.size(), 1u);
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_DISCARDS_V2).size(), 3u);  // not asked again
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_DISCARDS).size(), 2u);

  Answer(IOCTL_QUILL_GET_DISCARDS, Bytes(40, 0));
  try {
    device_.GetDiscardTelemetry(5);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Truncated discard telemetry header");
  }
  device_.Close();
  device_.Open();
  Fail(IOCTL_QUILL_GET_DISCARDS_V2, platform::STATUS_ACCESS_DENIED);  // asked again after Open; passes on
  EXPECT_EQ(testing::ThrownError([&] { device_.GetDiscardTelemetry(5); }).code(), HresultFromWin32(platform::ERROR_ACCESS_DENIED));
}

TEST_F(SnapshotReadersTest, ReplyEvidenceLogsEvictionChangesOnceAndADriverWithoutIt) {
  Answer(IOCTL_QUILL_GET_REPLY_EVIDENCE, testing::ReplyEvidenceReply(2, 42, 0));
  EXPECT_EQ(device_.GetReplyEvidenceSnapshot().records.size(), 2u);
  Answer(IOCTL_QUILL_GET_REPLY_EVIDENCE, testing::ReplyEvidenceReply(2, 42, 5));
  device_.GetReplyEvidenceSnapshot();
  device_.GetReplyEvidenceSnapshot();
  EXPECT_EQ(OutputLengthsOf(IOCTL_QUILL_GET_REPLY_EVIDENCE), (std::vector<std::uint32_t>(3, 1179680)));

  Fail(IOCTL_QUILL_GET_REPLY_EVIDENCE, platform::STATUS_INVALID_DEVICE_REQUEST);
  const ReplyEvidenceSnapshot empty = device_.GetReplyEvidenceSnapshot();
  EXPECT_EQ(empty.driverSession, 0u);
  EXPECT_TRUE(empty.records.empty());
  device_.GetReplyEvidenceSnapshot();
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_REPLY_EVIDENCE).size(), 4u);

  const std::string log = LogText();
  const std::string evictions = "Recent outgoing reply evidence capacity evictions=5; unmatched traffic remains "
                                "eligible for detection";
  EXPECT_NE(log.find(evictions), std::string::npos);
  EXPECT_EQ(log.find(evictions), log.rfind(evictions));
  EXPECT_EQ(log.find("evictions=0"), std::string::npos);
  const std::string legacy = "Recent outgoing reply evidence unavailable; loaded driver uses legacy detection coverage";
  EXPECT_NE(log.find(legacy), std::string::npos);
  EXPECT_EQ(log.find(legacy), log.rfind(legacy));
}

TEST_F(SnapshotReadersTest, ReplyEvidenceRefusesABadHeader) {
  Answer(IOCTL_QUILL_GET_REPLY_EVIDENCE, testing::ReplyEvidenceReply(1, 0, 0));
  try {
    device_.GetReplyEvidenceSnapshot();
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Invalid reply evidence snapshot");
  }
}

}  // namespace
}  // namespace quill
