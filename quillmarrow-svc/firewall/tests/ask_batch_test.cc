// The ask batch parser on batches laid out from the driver's tables.
#include "firewall/ask_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/sid_bytes.h"
#include "firewall/tests/ask_batch_builder.h"
#include "firewall/tests/drive_table_environment.h"
#include "platform/error.h"

namespace quill {
namespace {

using testing::AskRecordSpec;
using testing::Bytes;
using testing::EncodeAskBatch;
using testing::EncodeAskRecord;

AskBatch Parse(const Bytes& bytes) { return ParseAskBatch(bytes); }

void ExpectInvalidBatch(const Bytes& bytes) {
  try {
    Parse(bytes);
    ADD_FAILURE() << "accepted";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::HresultFromWin32(platform::ERROR_INVALID_DATA));
    EXPECT_EQ(error.message(), u"Invalid driver request batch");
  }
}

TEST(AskBatchTest, FewerThanEightBytesIsAnEmptyBatch) {
  for (std::size_t size = 0; size < 8; ++size) {
    const Bytes bytes(size, 0xFF);
    const AskBatch batch = Parse(bytes);
    EXPECT_TRUE(batch.requests.empty());
    EXPECT_TRUE(batch.rejected.empty());
  }
}

TEST(AskBatchTest, HeaderMustMatchTheBytes) {
  const Bytes record = EncodeAskRecord({});
  ExpectInvalidBatch(EncodeAskBatch({record}, std::nullopt, 8 + record.size() + 4));
  ExpectInvalidBatch(EncodeAskBatch({record}, std::nullopt, 8));
  ExpectInvalidBatch(EncodeAskBatch({record}, (8 + record.size()) / 112 + 1));
  ExpectInvalidBatch(EncodeAskBatch({}, 1));
  EXPECT_TRUE(Parse(EncodeAskBatch({})).requests.empty());
}

TEST(AskBatchTest, ReadsEveryFieldOfARecord) {
  AskRecordSpec spec;
  spec.requestId = 0x1122334455667788;
  spec.direction = 0;
  spec.protocol = 17;
  spec.localPort = 5353;
  spec.remotePort = 53;
  spec.processId = 4321;
  spec.imagePath = u"\\Device\\HarddiskVolume3\\Windows\\notepad.exe";
  spec.userSid = testing::UserSid(1001);
  const AskBatch batch = Parse(EncodeAskBatch({EncodeAskRecord(spec)}));
  ASSERT_EQ(batch.requests.size(), 1u);
  const AppFwRequest& r = batch.requests[0];
  EXPECT_EQ(r.requestId, 0x1122334455667788u);
  EXPECT_EQ(r.direction, 0u);
  EXPECT_EQ(r.protocol, 17u);
  EXPECT_EQ(r.ipVersion, 4u);
  EXPECT_EQ(r.localPort, 5353u);
  EXPECT_EQ(r.remotePort, 53u);
  EXPECT_EQ(r.processId, 4321u);
  EXPECT_EQ(r.localAddress, u"192.168.1.20");
  EXPECT_EQ(r.remoteAddress, u"93.184.216.34");
  EXPECT_EQ(r.imagePath, u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(r.userSid, u"S-1-5-21-1000-1000-1000-1001");
  EXPECT_EQ(r.identityKind, RequestIdentityKind::Path);
  EXPECT_EQ(r.appId, 0);
  EXPECT_EQ(r.appIdentityId, 0);
}

TEST(AskBatchTest, AddressTextFollowsTheIpVersion) {
  AskRecordSpec v6;
  v6.ipVersion = 6;
  v6.localAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.remoteAddress = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  AskRecordSpec other;
  other.ipVersion = 5;
  const AskBatch batch = Parse(EncodeAskBatch({EncodeAskRecord(v6), EncodeAskRecord(other)}));
  ASSERT_EQ(batch.requests.size(), 2u);
  EXPECT_EQ(batch.requests[0].localAddress, u"fe80::1");
  EXPECT_EQ(batch.requests[0].remoteAddress, u"2001:db8::2");
  EXPECT_EQ(batch.requests[1].localAddress, u"");
  EXPECT_EQ(batch.requests[1].remoteAddress, u"");
}

TEST(AskBatchTest, PackageAndServiceIdentities) {
  AskRecordSpec package;
  package.identityKind = 1;
  package.packageSid = testing::PackageSid(7);
  AskRecordSpec service;
  service.identityKind = 2;
  service.serviceSids = {testing::ServiceSid(9)};
  const AskBatch batch = Parse(EncodeAskBatch({EncodeAskRecord(package), EncodeAskRecord(service)}));
  ASSERT_EQ(batch.requests.size(), 2u);
  EXPECT_EQ(batch.requests[0].identityKind, RequestIdentityKind::Package);
  EXPECT_EQ(batch.requests[0].packageSid, u"S-1-15-2-7-1-2-3-4-5-6");
  EXPECT_TRUE(batch.requests[0].serviceSids.empty());
  EXPECT_EQ(batch.requests[1].identityKind, RequestIdentityKind::Service);
  EXPECT_THAT(batch.requests[1].serviceSids, ::testing::ElementsAre(u"S-1-5-80-9-1-2-3-4"));
  EXPECT_EQ(batch.requests[1].packageSid, u"");
}

TEST(AskBatchTest, BrokenRecordFramingEndsTheParseAndKeepsEarlierRequests) {
  AskRecordSpec first;
  first.requestId = 1;
  AskRecordSpec broken;
  broken.requestId = 2;
  broken.size = 108;
  AskRecordSpec third;
  third.requestId = 3;
  const std::vector<Bytes> records{EncodeAskRecord(first), EncodeAskRecord(broken), EncodeAskRecord(third)};
  const AskBatch batch = Parse(EncodeAskBatch(records));
  ASSERT_EQ(batch.requests.size(), 1u);
  EXPECT_EQ(batch.requests[0].requestId, 1u);

  for (std::uint32_t size : {114u, 0x7FFFFFF0u}) {
    AskRecordSpec bad;
    bad.size = size;
    EXPECT_TRUE(Parse(EncodeAskBatch({EncodeAskRecord(first), EncodeAskRecord(bad)})).requests.size() == 1) << size;
  }
}

// Each of these is rejected alone; the good request after it is still read.
TEST(AskBatchTest, BadIdentityRejectsOnlyItsRequest) {
  struct Case {
    const char* name;
    AskRecordSpec spec;
  };
  std::vector<Case> cases;
  {
    AskRecordSpec s;
    s.identityKind = 2;
    s.serviceSids = {testing::ServiceSid(1), testing::ServiceSid(2)};
    cases.push_back({"two service SIDs", s});
  }
  {
    AskRecordSpec s;
    s.identityKind = 2;
    s.serviceSids = {Bytes{}};
    cases.push_back({"unreadable service SID", s});
  }
  {
    AskRecordSpec s;
    s.identityKind = 1;
    cases.push_back({"package kind without SID", s});
  }
  {
    AskRecordSpec s;
    s.identityKind = 1;
    s.packageSid = Bytes{1, 1, 0, 0, 0, 0, 0, 15};  // length does not match the count
    cases.push_back({"package kind with invalid SID", s});
  }
  {
    AskRecordSpec s;
    s.packageSid = testing::PackageSid(1);
    cases.push_back({"path kind with package SID", s});
  }
  {
    AskRecordSpec s;
    s.identityKind = 3;
    cases.push_back({"kind 3", s});
  }
  {
    AskRecordSpec s;
    s.imagePath.clear();
    cases.push_back({"no image path", s});
  }
  for (Case& c : cases) {
    c.spec.requestId = 40;
    c.spec.processId = 77;
    AskRecordSpec good;
    good.requestId = 41;
    const AskBatch batch = Parse(EncodeAskBatch({EncodeAskRecord(c.spec), EncodeAskRecord(good)}));
    ASSERT_EQ(batch.rejected.size(), 1u) << c.name;
    EXPECT_EQ(batch.rejected[0].requestId, 40u) << c.name;
    EXPECT_EQ(batch.rejected[0].processId, 77u) << c.name;
    EXPECT_FALSE(batch.rejected[0].reason.empty()) << c.name;
    ASSERT_EQ(batch.requests.size(), 1u) << c.name;
    EXPECT_EQ(batch.requests[0].requestId, 41u) << c.name;
  }
}

TEST(AskBatchTest, OutOfRecordTextFieldsGiveEmptyTexts) {
  AskRecordSpec spec;
  spec.userSid = testing::UserSid(5);
  Bytes record = EncodeAskRecord(spec);
  // User SID offset pointing past the record, image path offset odd.
  record[80] = 0xF0;
  record[81] = 0xFF;
  AskBatch batch = Parse(EncodeAskBatch({record}));
  ASSERT_EQ(batch.requests.size(), 1u);
  EXPECT_EQ(batch.requests[0].userSid, u"");
  record[72] = 113;
  batch = Parse(EncodeAskBatch({record}));
  EXPECT_TRUE(batch.requests.empty());
  ASSERT_EQ(batch.rejected.size(), 1u);
}

TEST(AskBatchTest, UnmatchedDevicePathStaysAsReported) {
  AskRecordSpec spec;
  spec.imagePath = u"\\Device\\HarddiskVolume30\\a.exe";
  const AskBatch batch = Parse(EncodeAskBatch({EncodeAskRecord(spec)}));
  ASSERT_EQ(batch.requests.size(), 1u);
  EXPECT_EQ(batch.requests[0].imagePath, u"\\Device\\HarddiskVolume30\\a.exe");
}

TEST(SidBytesTest, OnlyWellFormedSidsHaveText) {
  EXPECT_EQ(SidBytesToString(testing::UserSid(500)), u"S-1-5-21-1000-1000-1000-500");
  EXPECT_EQ(SidBytesToString(Bytes{1, 0, 0, 0, 0, 0, 0, 5}), u"S-1-5");
  Bytes wrongRevision = testing::UserSid(1);
  wrongRevision[0] = 2;
  Bytes shortByOne = testing::UserSid(1);
  shortByOne.pop_back();
  Bytes sixteen(8 + 64, 0);
  sixteen[0] = 1;
  sixteen[1] = 16;
  for (const Bytes& bad : {Bytes{}, Bytes(7, 1), wrongRevision, shortByOne, sixteen, Bytes(69, 1)}) {
    EXPECT_EQ(SidBytesToString(bad), u"");
  }
}

}  // namespace
}  // namespace quill
