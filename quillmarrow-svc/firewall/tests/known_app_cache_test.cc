// The cache of identities the driver reported, and the unknown-identity check.
#include "firewall/known_app_cache.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

DriverAppIdentity Identity(std::uint32_t appId, std::u16string dosPath, std::u16string sid) {
  DriverAppIdentity identity;
  identity.appId = appId;
  identity.devicePath = u"\\Device\\HarddiskVolume3" + dosPath.substr(std::min<std::size_t>(2, dosPath.size()));
  identity.dosPath = std::move(dosPath);
  identity.identitySid = std::move(sid);
  return identity;
}

AppFwRequest Request(std::u16string path, RequestIdentityKind kind, std::u16string identitySid,
                     std::u16string userSid = u"S-1-5-21-1-2-3-1001") {
  AppFwRequest request;
  request.imagePath = std::move(path);
  request.userSid = std::move(userSid);
  request.identityKind = kind;
  if (kind == RequestIdentityKind::Package) request.packageSid = identitySid;
  if (kind == RequestIdentityKind::Service) request.serviceSids = {identitySid};
  return request;
}

TEST(KnownAppCacheTest, RecordKeepsOrderDatabaseIdsAndNewList) {
  KnownAppCache cache;
  cache.Record(Identity(7, u"C:\\b.exe", u""));
  cache.Record(Identity(3, u"C:\\a.exe", u""));
  ASSERT_EQ(cache.Apps().size(), 2u);
  EXPECT_EQ(cache.Apps()[0].appId, 3u);
  EXPECT_EQ(cache.MaxAppId(), 7u);
  EXPECT_EQ(cache.NewAppsSincePrune(), 2u);
  EXPECT_EQ(cache.TakeNewApps().size(), 2u);
  EXPECT_TRUE(cache.TakeNewApps().empty());

  cache.Clear();
  EXPECT_FALSE(cache.MaxAppId().has_value());
  EXPECT_TRUE(cache.Apps().empty());
}

TEST(KnownAppCacheTest, RecordOfAKnownIdReplacesPathsAndSidOnly) {
  KnownAppCache cache;
  cache.Record(Identity(5, u"C:\\old.exe", u""));
  cache.TakeNewApps();
  cache.Record(Identity(5, u"C:\\new.exe", u"S-1-5-80-1-2-3-4-5"));
  ASSERT_EQ(cache.Apps().size(), 1u);
  EXPECT_EQ(cache.Apps()[0].dosPath, u"C:\\new.exe");
  EXPECT_EQ(cache.Apps()[0].identitySid, u"S-1-5-80-1-2-3-4-5");
  EXPECT_TRUE(cache.TakeNewApps().empty());
  EXPECT_EQ(cache.NewAppsSincePrune(), 1u);
}

// The identity SID of a request is its package or service SID, never its user SID.
TEST(KnownAppCacheTest, UnknownIdentityComparesTheIdentitySid) {
  KnownAppCache cache;
  cache.Record(Identity(1, u"C:\\Windows\\notepad.exe", u""));
  cache.Record(Identity(2, u"C:\\Apps\\store.exe", u"S-1-15-2-7-1-2-3-4-5-6"));
  cache.Record(Identity(3, u"C:\\Windows\\svchost.exe", u"S-1-5-80-9-1-2-3-4"));
  DriverAppIdentity deviceOnly = Identity(4, u"", u"");
  deviceOnly.devicePath = u"\\Device\\Mup\\share\\tool.exe";
  cache.Record(deviceOnly);

  struct Case {
    AppFwRequest request;
    bool unknown;
  };
  const Case cases[] = {
      {Request(u"c:\\windows\\NOTEPAD.exe", RequestIdentityKind::Path, u""), false},
      {Request(u"C:\\Apps\\store.exe", RequestIdentityKind::Package, u"s-1-15-2-7-1-2-3-4-5-6"), false},
      {Request(u"C:\\Windows\\svchost.exe", RequestIdentityKind::Service, u"S-1-5-80-9-1-2-3-4"), false},
      {Request(u"\\Device\\Mup\\share\\tool.exe", RequestIdentityKind::Path, u""), false},
      {Request(u"C:\\Windows\\svchost.exe", RequestIdentityKind::Service, u"S-1-5-80-8-1-2-3-4"), true},
      {Request(u"C:\\Apps\\store.exe", RequestIdentityKind::Path, u""), true},
      {Request(u"C:\\Windows\\other.exe", RequestIdentityKind::Path, u""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache.HasUnknownIdentity({&c.request, 1}), c.unknown) << static_cast<int>(&c - cases);
  }
  EXPECT_FALSE(cache.HasUnknownIdentity({}));
  const AppFwRequest mixed[] = {cases[0].request, cases[6].request};
  EXPECT_TRUE(cache.HasUnknownIdentity(mixed));
}

}  // namespace
}  // namespace quill
