#include "common/token_identity_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sid.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::Sid;
using platform::TokenAccessInformationBuilder;
using enum platform::TokenSidList;

const Sid& SvcA() {
  static const Sid sid = platform::DeriveServiceSid(u"quillsvc");
  return sid;
}
const Sid& SvcB() {
  static const Sid sid = platform::DeriveServiceSid(u"WinDefend");
  return sid;
}
const Sid& PackageSid() {
  static const Sid sid = Sid::Make(15, {2, 1, 2, 3, 4, 5, 6, 7});
  return sid;
}

std::vector<std::uint8_t> WithByte(const Sid& sid, std::size_t index, std::uint8_t value) {
  std::vector<std::uint8_t> bytes(sid.Bytes().begin(), sid.Bytes().end());
  bytes[index] = value;
  return bytes;
}

// A token of an ordinary process: a few groups that are no service SIDs.
TokenAccessInformationBuilder UserToken() {
  TokenAccessInformationBuilder builder;
  builder.Add(Groups, platform::EveryoneSid()).Add(Groups, platform::AuthenticatedUsersSid());
  return builder;
}

struct Case {
  const char* name;
  std::function<void(TokenAccessInformationBuilder&)> shape;
  IdentityScope scope;
  const Sid* identity;  // the SID the out pointer names, or null
};

const Case kCases[] = {
    {"package wins over services", [](auto& b) { b.Add(Groups, SvcA()).SetPackage(PackageSid()); },
     IdentityScope::Package, &PackageSid()},
    {"invalid package", [](auto& b) { b.Add(Groups, SvcA()).SetPackageRaw(WithByte(PackageSid(), 0, 2)); },
     IdentityScope::Unresolved, nullptr},
    {"one service", [](auto& b) { b.Add(Groups, SvcA()).Add(Groups, platform::BuiltinUsersSid()); },
     IdentityScope::Service, &SvcA()},
    {"two different services", [](auto& b) { b.Add(Groups, SvcA()).Add(Groups, SvcB()); },
     IdentityScope::Path, nullptr},
    {"different service in restricted list", [](auto& b) { b.Add(Groups, SvcA()).Add(Restricted, SvcB()); },
     IdentityScope::Path, nullptr},
    {"same service in both lists", [](auto& b) { b.Add(Groups, SvcA()).Add(Restricted, SvcA()); },
     IdentityScope::Service, &SvcA()},
    {"service only in restricted list", [](auto& b) { b.Add(Restricted, SvcA()); },
     IdentityScope::Service, &SvcA()},
    {"no service", [](auto&) {}, IdentityScope::Path, nullptr},
    {"all services is no service SID", [](auto& b) { b.Add(Groups, platform::AllServicesSid()); },
     IdentityScope::Path, nullptr},
    {"seven sub-authorities after 5", [](auto& b) { b.Add(Groups, Sid::Make(5, {80, 1, 2, 3, 4, 5, 6})); },
     IdentityScope::Path, nullptr},
    {"other authority", [](auto& b) { b.Add(Groups, Sid::Make(15, {80, 1, 2, 3, 4, 5})); },
     IdentityScope::Path, nullptr},
    {"revision 2 after a valid service", [](auto& b) { b.Add(Groups, SvcA()).AddRaw(Groups, WithByte(SvcB(), 0, 2)); },
     IdentityScope::Unresolved, nullptr},
    {"sixteen sub-authorities in restricted list",
     [](auto& b) { b.Add(Groups, SvcA()).AddRaw(Restricted, WithByte(SvcA(), 1, 16)); },
     IdentityScope::Unresolved, nullptr},
    {"null SID", [](auto& b) { b.Add(Groups, SvcA()).AddNull(Groups); }, IdentityScope::Unresolved, nullptr},
    {"no restricted list", [](auto& b) { b.Add(Groups, SvcA()).OmitList(Restricted); },
     IdentityScope::Service, &SvcA()},
    {"restricted count without array", [](auto& b) { b.Add(Groups, SvcA()).Add(Restricted, SvcA()).OmitArray(Restricted); },
     IdentityScope::Unresolved, nullptr},
    {"group count without array", [](auto& b) { b.OmitArray(Groups).SetPackage(PackageSid()); },
     IdentityScope::Unresolved, nullptr},
    {"no group list", [](auto& b) { b.OmitList(Groups).SetPackage(PackageSid()); },
     IdentityScope::Unresolved, nullptr},
};

TEST(ResolveTokenIdentityScope, DecidesTheScopeOfEachTokenShape) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TokenAccessInformationBuilder builder = UserToken();
    c.shape(builder);
    platform::TokenAccessRecord record = builder.Build();
    const std::uint8_t* sid = reinterpret_cast<const std::uint8_t*>(&record);  // must be reset
    EXPECT_EQ(ResolveTokenIdentityScope(record.get(), sid), c.scope);
    if (c.identity == nullptr) {
      EXPECT_EQ(sid, nullptr);
      continue;
    }
    ASSERT_NE(sid, nullptr);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(record.get());
    EXPECT_TRUE(sid >= begin && sid < begin + record.size()) << "points outside the record";
    EXPECT_EQ(platform::SidToText(platform::SidView(sid)), c.identity->ToText());
  }
}

TEST(ResolveTokenIdentityScope, EmptyGroupListAndNullRecordAreUnresolved) {
  const std::uint8_t* sid = nullptr;
  platform::TokenAccessRecord empty = TokenAccessInformationBuilder().SetPackage(PackageSid()).Build();
  EXPECT_EQ(ResolveTokenIdentityScope(empty.get(), sid), IdentityScope::Unresolved);
  EXPECT_EQ(sid, nullptr);
  sid = reinterpret_cast<const std::uint8_t*>(&sid);
  EXPECT_EQ(ResolveTokenIdentityScope(nullptr, sid), IdentityScope::Unresolved);
  EXPECT_EQ(sid, nullptr);
}

TEST(ResolveTokenIdentityScope, NamesTheFirstOccurrenceOfTheService) {
  platform::TokenAccessRecord record = UserToken().Add(Groups, SvcA()).Add(Restricted, SvcA()).Build();
  const std::uint8_t* sid = nullptr;
  ASSERT_EQ(ResolveTokenIdentityScope(record.get(), sid), IdentityScope::Service);
  EXPECT_EQ(sid, record.get()->sidHash->sidAttr[2].sid);
}

}  // namespace
}  // namespace quill
