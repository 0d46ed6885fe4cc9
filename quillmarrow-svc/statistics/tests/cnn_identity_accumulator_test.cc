// Grouping connection rows by connection identity, the report rows built
// from the groups, and the sorted sets the report looks names up for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "statistics/cnn_identity_accumulator.h"
#include "statistics/cnn_identity_report.h"
#include "statistics/cnn_identity_sets.h"
#include "statistics/tests/largest_count.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::kMax;

CnnIdentityFilter TcpFilter() {
  CnnIdentityFilter filter;
  filter.kind = CnnFilterKind::Protocol;
  filter.protocol = 6;
  filter.hasProtocol = true;
  return filter;
}

// An outbound TCP row to 192.168.1.10:443 of identity 7.
CnnStatsRow Row(std::uint64_t flowId, std::uint64_t inbound, std::uint64_t outbound) {
  CnnStatsRow row;
  row.appIdentityId = 7;
  row.drvFlowId = flowId;
  row.userSid = u"S-1-5-21-7-8-9-1001";
  row.direction = 1;
  row.addressFamily = 4;
  row.protocol = 6;
  row.localAddr = {10, 0, 0, 5};
  row.remoteAddr = {192, 168, 1, 10};
  row.localPort = 50000;
  row.remotePort = 443;
  row.inboundBytes = inbound;
  row.outboundBytes = outbound;
  return row;
}

class CnnIdentityAccumulatorTest : public ::testing::Test {
 protected:
  void Add(const CnnStatsRow& row) { accumulator_.Add(ViewOf(row)); }
  const CnnIdentityGroupTotals& OnlyGroup() const {
    EXPECT_EQ(accumulator_.Groups().size(), 1u);
    return accumulator_.Groups().begin()->second;
  }

  CnnIdentityAccumulator accumulator_{TcpFilter()};
};

TEST_F(CnnIdentityAccumulatorTest, AFlowSeenInSeveralBucketsIsOneConnectionRowsWithoutAFlowEachCount) {
  Add(Row(11, 1, 2));
  Add(Row(11, 3, 4));
  Add(Row(0, 5, 0));
  Add(Row(0, 0, 6));
  const CnnIdentityGroupTotals& group = OnlyGroup();
  EXPECT_EQ(group.ConnectionCount(), 3u);
  EXPECT_EQ(group.inboundBytes, 9u);
  EXPECT_EQ(group.outboundBytes, 12u);
}

TEST_F(CnnIdentityAccumulatorTest, ByteSumsStickAtTheLargestValue) {
  Add(Row(1, kMax, kMax - 1));
  Add(Row(1, 1, 1));
  Add(Row(1, 1, 1));
  EXPECT_EQ(OnlyGroup().inboundBytes, kMax);
  EXPECT_EQ(OnlyGroup().outboundBytes, kMax);
}

TEST_F(CnnIdentityAccumulatorTest, RowsWithoutTrafficOrOutsideTheFilterAreDropped) {
  CnnStatsRow udp = Row(2, 10, 10);
  udp.protocol = 17;
  Add(udp);
  Add(Row(3, 0, 0));
  EXPECT_THAT(accumulator_.Groups(), IsEmpty());
}

TEST_F(CnnIdentityAccumulatorTest, TheServicePortGroupsOutboundByRemoteAndInboundByLocalPort) {
  CnnStatsRow otherClientPort = Row(1, 1, 1);
  otherClientPort.localPort = 50001;
  CnnStatsRow inbound = Row(2, 1, 1);
  inbound.direction = 0;
  inbound.localPort = 443;
  inbound.remotePort = 50002;
  CnnStatsRow inboundOtherPeerPort = inbound;
  inboundOtherPeerPort.remotePort = 50003;
  for (const CnnStatsRow& row : {Row(1, 1, 1), otherClientPort, inbound, inboundOtherPeerPort}) Add(row);

  ASSERT_EQ(accumulator_.Groups().size(), 2u);
  for (const auto& [key, totals] : accumulator_.Groups()) {
    EXPECT_EQ(key.servicePort, 443);
    EXPECT_EQ(totals.inboundBytes, 2u);
  }
}

TEST_F(CnnIdentityAccumulatorTest, EveryKeyFieldSeparatesGroups) {
  const std::vector<void (*)(CnnStatsRow&)> edits = {
      [](CnnStatsRow& r) { r.appIdentityId = 8; },       [](CnnStatsRow& r) { r.userSid = u"S-1-5-18"; },
      [](CnnStatsRow& r) { r.zone = 1; },                [](CnnStatsRow& r) { r.kind = 2; },
      [](CnnStatsRow& r) { r.addressFamily = 6; },       [](CnnStatsRow& r) { r.localAddr[15] = 1; },
      [](CnnStatsRow& r) { r.remoteAddr[15] = 1; },      [](CnnStatsRow& r) { r.remotePort = 80; },
      [](CnnStatsRow& r) { r.direction = 0, r.localPort = 443; },
  };
  Add(Row(1, 1, 1));
  for (const auto edit : edits) {
    CnnStatsRow row = Row(1, 1, 1);
    edit(row);
    Add(row);
  }
  EXPECT_EQ(accumulator_.Groups().size(), edits.size() + 1);
}

TEST_F(CnnIdentityAccumulatorTest, ReportRowsCarryTheGroupsAndTakeTheLookupsOver) {
  Add(Row(11, 1, 2));
  Add(Row(12, 3, 4));
  AppIdentityMembers members{{7, AppMetadataRecord{}}};
  AccountNamesBySid userNames{{u"S-1-5-21-7-8-9-1001", "HOST\\ada"}};
  AddressNames addressNames{{IpAddressKey{4, {192, 168, 1, 10}}, {IpMetadataEntry{}}}};

  const CnnIdentityReport report = BuildCnnIdentityReportRows(accumulator_, 1, 1000, 2000, {5, 6, 7}, members,
                                                              userNames, addressNames);

  EXPECT_TRUE(report.hasZone);
  EXPECT_EQ(report.zone, 1);
  EXPECT_EQ(report.periodStart, 1000);
  EXPECT_EQ(report.periodEndExclusive, 2000);
  EXPECT_EQ(report.filterKey, "protocol:6");
  EXPECT_EQ(report.counters.sourceRows, 5);
  EXPECT_EQ(report.counters.dbQueryMs, 6);
  EXPECT_EQ(report.counters.aggregationMs, 7);
  ASSERT_EQ(report.rows.size(), 1u);
  const CnnIdentityReportRow& row = report.rows[0];
  EXPECT_EQ(row.appIdentityId, 7);
  EXPECT_EQ(row.userSid, u"S-1-5-21-7-8-9-1001");
  EXPECT_EQ(row.port, 443);
  EXPECT_EQ(row.inboundBytes, 4u);
  EXPECT_EQ(row.outboundBytes, 6u);
  EXPECT_EQ(row.connectionCount, 2u);
  EXPECT_EQ(report.members.size(), 1u);
  EXPECT_EQ(report.userNames.at(u"S-1-5-21-7-8-9-1001"), "HOST\\ada");
  EXPECT_EQ(report.addressNames.size(), 1u);
  EXPECT_THAT(accumulator_.Groups(), IsEmpty());
  EXPECT_THAT(members, IsEmpty());
  EXPECT_THAT(userNames, IsEmpty());
  EXPECT_THAT(addressNames, IsEmpty());
}

TEST_F(CnnIdentityAccumulatorTest, AReportWithoutAZoneSaysSo) {
  Add(Row(1, 1, 1));
  AppIdentityMembers members;
  AccountNamesBySid userNames;
  AddressNames addressNames;
  const CnnIdentityReport report =
      BuildCnnIdentityReportRows(accumulator_, std::nullopt, 0, 1, {}, members, userNames, addressNames);
  EXPECT_FALSE(report.hasZone);
  EXPECT_EQ(report.zone, 0);
}

TEST_F(CnnIdentityAccumulatorTest, TheSetsAreSortedWithoutDuplicatesOrBlanks) {
  struct Identity {
    std::int64_t id;
    std::u16string sid;
    std::int32_t family;
    std::array<std::uint8_t, 16> remote;
  };
  const std::array<std::uint8_t, 16> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<Identity> identities = {
      {12, u"b", 6, v6},
      {0, u"", 4, {200, 0, 0, 1}},  // sorts after 10.0.0.1 only when bytes compare unsigned
      {3, u"a", 4, {10, 0, 0, 1}},
      {12, u"B", 4, {10, 0, 0, 1}},
      {-4, u"\u00e9", 4, {10, 0, 0, 2}},
      {3, u"a", 4, {10, 0, 0, 1}},
  };
  for (const Identity& identity : identities) {
    CnnStatsRow row = Row(1, 1, 1);
    row.appIdentityId = identity.id;
    row.userSid = identity.sid;
    row.addressFamily = identity.family;
    row.remoteAddr = identity.remote;
    Add(row);
  }

  EXPECT_THAT(SortedPositiveIds(accumulator_), ElementsAre(3, 12));
  EXPECT_THAT(SortedNonEmptyStrings(accumulator_), ElementsAre(u"B", u"a", u"b", u"\u00e9"));
  EXPECT_THAT(CollectReportRemoteAddresses(accumulator_),
              ElementsAre(IpAddressKey{4, {10, 0, 0, 1}}, IpAddressKey{4, {10, 0, 0, 2}},
                          IpAddressKey{4, {200, 0, 0, 1}}, IpAddressKey{6, v6}));
}

}  // namespace
}  // namespace quill
