// The owner queries over the platform's machine tables.
#include "statistics/socket_attribution.h"

#include <gtest/gtest.h>

#include "platform/process_table.h"
#include "platform/sid.h"
#include "statistics/tcp_table_reader.h"

namespace quill {
namespace {

TEST(QueryProcessOwner, ReadsTheImageAndTheTokensUser) {
  const platform::Sid user = platform::Sid::Make(5, {21, 7, 8, 9, 1001});
  platform::ScopedProcessTable table({{321, u"C:\\Apps\\server.exe", user, {platform::AuthenticatedUsersSid()}, {}, {}}});
  const ProcessOwner owner = QueryProcessOwner(321);
  EXPECT_EQ(owner.imagePath, u"C:\\Apps\\server.exe");
  EXPECT_EQ(owner.imageName, u"server.exe");
  EXPECT_EQ(owner.userSid, u"S-1-5-21-7-8-9-1001");
  const ProcessOwner none = QueryProcessOwner(0);
  EXPECT_TRUE(none.imagePath.empty() && none.imageName.empty() && none.userSid.empty());
}

TEST(SidToString, RefusesNullAndInvalidSids) {
  EXPECT_EQ(SidToString(platform::LocalSystemSid().Bytes().data()), u"S-1-5-18");
  EXPECT_EQ(SidToString(nullptr), u"");
  const std::uint8_t revision2[8] = {2, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(SidToString(revision2), u"");
}

TEST(GetTcpOwnerModule, NamesTheRowsModuleOrNothing) {
  platform::MachineTcpConnection known;
  known.state = platform::MIB_TCP_STATE_LISTEN;
  known.localPort = 515;
  known.module = platform::OwnerModule{u"Spooler", u"C:\\Windows\\System32\\svchost.exe"};
  platform::MachineTcpConnection unknown = known;
  unknown.localPort = 516;
  unknown.module.reset();
  platform::ScopedConnectionTables tables({known, unknown}, {});
  const auto rows = ReadTcp4Table();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const TcpOwnerModule module = GetTcpOwnerModule((*rows)[0]);
  EXPECT_EQ(module.moduleName, u"Spooler");
  EXPECT_EQ(module.modulePath, u"C:\\Windows\\System32\\svchost.exe");
  const TcpOwnerModule none = GetTcpOwnerModule((*rows)[1]);
  EXPECT_TRUE(none.moduleName.empty() && none.modulePath.empty());
}

TEST(LookupServiceAccountName, NamesOnlyNtServiceAccounts) {
  EXPECT_EQ(LookupServiceAccountName(u"S-1-5-80-0"), u"ALL SERVICES");
  EXPECT_EQ(LookupServiceAccountName(u"S-1-5-18"), std::nullopt);
  EXPECT_EQ(LookupServiceAccountName(u"not a sid"), std::nullopt);
}

TEST(LookupServiceSid, NeedsAnOpenManagerAndAName) {
  const platform::ServiceHandle closed;
  EXPECT_EQ(LookupServiceSid(closed, u"Spooler"), std::nullopt);
}

}  // namespace
}  // namespace quill
