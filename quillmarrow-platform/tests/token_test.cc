#include "platform/token.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error.h"

namespace quill::platform {
namespace {

using enum TokenSidList;

class TokenRecordTest : public ::testing::Test {
 protected:
  // True when [p, p + size) lies inside the record's buffer.
  bool InBuffer(const TokenAccessRecord& record, const void* p, std::size_t size) {
    auto* begin = reinterpret_cast<const std::byte*>(record.get());
    auto* at = static_cast<const std::byte*>(p);
    return at >= begin && at + size <= begin + record.size();
  }

  std::vector<std::uint8_t> Bytes(const Sid& sid) { return {sid.Bytes().begin(), sid.Bytes().end()}; }

  const Sid service_ = DeriveServiceSid(u"quillsvc");
  const Sid package_ = Sid::Make(15, {2, 1, 2, 3, 4, 5, 6, 7});
};

TEST_F(TokenRecordTest, LaysOutListsAndPackageInOneBuffer) {
  TokenAccessRecord record = TokenAccessInformationBuilder()
                                 .Add(Groups, EveryoneSid())
                                 .Add(Groups, service_, SE_GROUP_ENABLED)
                                 .Add(Restricted, service_)
                                 .SetPackage(package_)
                                 .Build();
  const TokenAccessInformation* info = record.get();
  ASSERT_TRUE(InBuffer(record, info->sidHash, sizeof(SidAndAttributesHash)));
  ASSERT_EQ(info->sidHash->sidCount, 2u);
  ASSERT_TRUE(InBuffer(record, info->sidHash->sidAttr, 2 * sizeof(SidAndAttributes)));
  const SidAndAttributes& second = info->sidHash->sidAttr[1];
  ASSERT_TRUE(InBuffer(record, second.sid, service_.Bytes().size()));
  EXPECT_EQ(Sid::FromView(SidView(second.sid)), service_);
  EXPECT_EQ(second.attributes, SE_GROUP_ENABLED);
  EXPECT_EQ(info->sidHash->sidAttr[0].attributes, TokenAccessInformationBuilder::kDefaultGroupAttributes);

  ASSERT_EQ(info->restrictedSidHash->sidCount, 1u);
  EXPECT_EQ(Sid::FromView(SidView(info->restrictedSidHash->sidAttr[0].sid)), service_);
  ASSERT_TRUE(InBuffer(record, info->packageSid, package_.Bytes().size()));
  EXPECT_EQ(Sid::FromView(SidView(info->packageSid)), package_);

  // Everyone (last sub-authority 0) is SID 0 of the groups: bit 0 in entries 0 and 16.
  EXPECT_EQ(info->sidHash->hash[0] & 1, 1u);
  EXPECT_EQ(info->sidHash->hash[16] & 1, 1u);
}

TEST_F(TokenRecordTest, DefaultsAreEmptyListsAndNoPackage) {
  TokenAccessRecord record = TokenAccessInformationBuilder().Build();
  ASSERT_NE(record.get()->sidHash, nullptr);
  EXPECT_EQ(record.get()->sidHash->sidCount, 0u);
  EXPECT_EQ(record.get()->sidHash->sidAttr, nullptr);
  ASSERT_NE(record.get()->restrictedSidHash, nullptr);
  EXPECT_EQ(record.get()->restrictedSidHash->sidCount, 0u);
  EXPECT_EQ(record.get()->packageSid, nullptr);
}

TEST_F(TokenRecordTest, BuildsBrokenRecords) {
  std::vector<std::uint8_t> revision2 = Bytes(service_);
  revision2[0] = 2;
  // Sixteen sub-authorities stated, only the header given: padded in the record.
  const std::uint8_t sixteen[] = {1, 16, 0, 0, 0, 0, 0, 5};
  TokenAccessRecord record = TokenAccessInformationBuilder()
                                 .AddRaw(Groups, revision2)
                                 .AddRaw(Groups, sixteen)
                                 .AddNull(Groups)
                                 .OmitArray(Restricted)
                                 .Add(Restricted, service_)
                                 .Build();
  const SidAndAttributesHash* groups = record.get()->sidHash;
  ASSERT_EQ(groups->sidCount, 3u);
  EXPECT_EQ(groups->sidAttr[0].sid[0], 2);
  EXPECT_FALSE(SidView(groups->sidAttr[0].sid).IsValid());
  EXPECT_TRUE(InBuffer(record, groups->sidAttr[1].sid, SID_HEADER_SIZE + 4 * 16));
  EXPECT_EQ(groups->sidAttr[2].sid, nullptr);
  EXPECT_EQ(record.get()->restrictedSidHash->sidCount, 1u);
  EXPECT_EQ(record.get()->restrictedSidHash->sidAttr, nullptr);

  TokenAccessRecord noLists = TokenAccessInformationBuilder().OmitList(Groups).OmitList(Restricted).Build();
  EXPECT_EQ(noLists.get()->sidHash, nullptr);
  EXPECT_EQ(noLists.get()->restrictedSidHash, nullptr);

  EXPECT_THROW(TokenAccessInformationBuilder().AddRaw(Groups, std::span(sixteen).first(1)), HresultError);
}

TEST_F(TokenRecordTest, WriteToChecksTheCallersBuffer) {
  TokenAccessInformationBuilder builder;
  builder.Add(Groups, LocalSystemSid()).SetPackage(package_);
  std::size_t size = builder.RequiredSize();
  alignas(SidAndAttributesHash) std::byte buffer[1024];
  ASSERT_LE(size + 8, sizeof buffer);

  try {
    builder.WriteTo({buffer, size - 1});
    FAIL();
  } catch (const HresultError& e) {
    EXPECT_EQ(e.code(), HresultFromWin32(ERROR_INSUFFICIENT_BUFFER));
  }
  EXPECT_THROW(builder.WriteTo({buffer + 4, size}), HresultError);

  const TokenAccessInformation* info = builder.WriteTo({buffer, size});
  EXPECT_EQ(static_cast<const void*>(info), buffer);
  EXPECT_EQ(Sid::FromView(SidView(info->sidHash->sidAttr[0].sid)), LocalSystemSid());
}

TEST_F(TokenRecordTest, MovedRecordKeepsItsPointers) {
  TokenAccessRecord first = TokenAccessInformationBuilder().Add(Groups, service_).Build();
  const TokenAccessInformation* info = first.get();
  TokenAccessRecord second = std::move(first);
  EXPECT_EQ(second.get(), info);
  EXPECT_EQ(Sid::FromView(SidView(second.get()->sidHash->sidAttr[0].sid)), service_);
}

}  // namespace
}  // namespace quill::platform
