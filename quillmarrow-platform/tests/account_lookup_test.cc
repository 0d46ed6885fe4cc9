#include "platform/account_lookup.h"

#include <sys/utsname.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/account_sids.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

struct Lookup {
  Win32Error error = ERROR_GEN_FAILURE;
  std::u16string name;
  std::u16string domain;
  SidNameUse use{};
};

// The caller's two calls: the needed lengths first, then buffers of them.
Lookup LookUp(std::u16string_view sidText) {
  const auto sid = Sid::FromText(sidText);
  EXPECT_TRUE(sid.has_value()) << Utf16ToUtf8(sidText);
  Lookup result;
  std::uint32_t nameLength = 0;
  std::uint32_t domainLength = 0;
  result.error = LookupAccountSid(*sid, nullptr, &nameLength, nullptr, &domainLength, &result.use);
  if (result.error != ERROR_INSUFFICIENT_BUFFER) {
    return result;
  }
  std::vector<char16_t> name(nameLength, u'#');
  std::vector<char16_t> domain(domainLength, u'#');
  result.error = LookupAccountSid(*sid, name.data(), &nameLength, domain.data(), &domainLength, &result.use);
  if (result.error == ERROR_SUCCESS) {
    EXPECT_EQ(name.size(), nameLength + 1);
    EXPECT_EQ(domain.size(), domainLength + 1);
    EXPECT_EQ(name.back(), u'\0');
    EXPECT_EQ(domain.back(), u'\0');
    result.name.assign(name.data(), nameLength);
    result.domain.assign(domain.data(), domainLength);
  }
  return result;
}

struct KnownAccount {
  std::u16string_view sid;
  std::u16string_view name;
  std::u16string_view domain;
  SidNameUse use;
};

const KnownAccount kWellKnown[] = {
    {u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
    {u"S-1-5-19", u"LOCAL SERVICE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
    {u"S-1-5-20", u"NETWORK SERVICE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
    {u"S-1-5-32-544", u"Administrators", u"BUILTIN", SidNameUse::Alias},
    {u"S-1-5-32-545", u"Users", u"BUILTIN", SidNameUse::Alias},
    {u"S-1-1-0", u"Everyone", u"", SidNameUse::WellKnownGroup},
    {u"S-1-5-4", u"INTERACTIVE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
    {u"S-1-5-11", u"Authenticated Users", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
    {u"S-1-5-80-0", u"ALL SERVICES", u"NT SERVICE", SidNameUse::WellKnownGroup},
};

TEST(LookupAccountSid, WellKnownSidsHaveTheirNamesDomainsAndUses) {
  for (const auto& account : kWellKnown) {
    SCOPED_TRACE(Utf16ToUtf8(account.sid));
    const Lookup found = LookUp(account.sid);
    ASSERT_EQ(found.error, ERROR_SUCCESS);
    EXPECT_EQ(found.name, account.name);
    EXPECT_EQ(found.domain, account.domain);
    EXPECT_EQ(found.use, account.use);
  }
}

TEST(LookupAccountSid, FirstCallGivesBothLengthsWithTheirTerminators) {
  const Sid system = LocalSystemSid();
  std::uint32_t nameLength = 0;
  std::uint32_t domainLength = 0;
  SidNameUse use{};
  EXPECT_EQ(LookupAccountSid(system, nullptr, &nameLength, nullptr, &domainLength, &use), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(nameLength, 7u);     // SYSTEM
  EXPECT_EQ(domainLength, 13u);  // NT AUTHORITY

  std::uint32_t everyoneName = 0;
  std::uint32_t everyoneDomain = 0;
  EXPECT_EQ(LookupAccountSid(EveryoneSid(), nullptr, &everyoneName, nullptr, &everyoneDomain, &use),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(everyoneName, 9u);
  EXPECT_EQ(everyoneDomain, 1u);  // the empty domain still takes its terminator
}

TEST(LookupAccountSid, OneBufferTooSmallWritesNothingAndReportsBothNeeds) {
  struct Case {
    std::uint32_t nameRoom;
    std::uint32_t domainRoom;
  };
  for (const Case room : {Case{6, 13}, Case{7, 12}, Case{0, 13}, Case{7, 0}}) {
    SCOPED_TRACE(testing::Message() << room.nameRoom << " " << room.domainRoom);
    std::u16string name(16, u'#');
    std::u16string domain(16, u'#');
    std::uint32_t nameLength = room.nameRoom;
    std::uint32_t domainLength = room.domainRoom;
    SidNameUse use = SidNameUse::Domain;
    EXPECT_EQ(LookupAccountSid(LocalSystemSid(), name.data(), &nameLength, domain.data(), &domainLength, &use),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(nameLength, 7u);
    EXPECT_EQ(domainLength, 13u);
    EXPECT_EQ(name, std::u16string(16, u'#'));
    EXPECT_EQ(domain, std::u16string(16, u'#'));
    EXPECT_EQ(use, SidNameUse::Domain);
  }
}

TEST(LookupAccountSid, LargerBuffersGetTheTextsAndTheirLengths) {
  std::u16string name(32, u'#');
  std::u16string domain(32, u'#');
  std::uint32_t nameLength = 32;
  std::uint32_t domainLength = 32;
  SidNameUse use{};
  ASSERT_EQ(LookupAccountSid(BuiltinUsersSid(), name.data(), &nameLength, domain.data(), &domainLength, &use),
            ERROR_SUCCESS);
  EXPECT_EQ(nameLength, 5u);
  EXPECT_EQ(domainLength, 7u);
  EXPECT_EQ(name.substr(0, 6), std::u16string(u"Users\0", 6));
  EXPECT_EQ(domain.substr(0, 8), std::u16string(u"BUILTIN\0", 8));
  EXPECT_EQ(use, SidNameUse::Alias);
}

TEST(LookupAccountSid, MissingLengthOrUseIsAnInvalidParameter) {
  std::uint32_t length = 0;
  SidNameUse use{};
  EXPECT_EQ(LookupAccountSid(LocalSystemSid(), nullptr, nullptr, nullptr, &length, &use), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LookupAccountSid(LocalSystemSid(), nullptr, &length, nullptr, nullptr, &use), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LookupAccountSid(LocalSystemSid(), nullptr, &length, nullptr, &length, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(LookupAccountSid, SidsWithoutAnAccountAreNotMapped) {
  for (const std::u16string_view sid : {
           u"S-1-5-21-1-2-3-500",                  // another machine's account
           u"S-1-5-21-1000-1000-1000-0",           // host root is SYSTEM, not a user
           u"S-1-5-21-1000-1000-1000-4000000000",  // no such host account
           u"S-1-5-21-1000-1000-1000",             // the machine's domain itself
           u"S-1-5-80-1-2-3-4-5",                  // a service the machine does not list
           u"S-1-5-32-546",
           u"S-1-2-0",
       }) {
    SCOPED_TRACE(Utf16ToUtf8(sid));
    EXPECT_EQ(LookUp(sid).error, ERROR_NONE_MAPPED);
  }
}

std::u16string HostComputerName() {
  utsname host{};
  EXPECT_EQ(::uname(&host), 0);
  std::string name = host.nodename;
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Utf8ToUtf16(name);
}

TEST(LookupAccountSid, HostUsersAreUsersOfTheComputer) {
  EXPECT_EQ(ComputerName(), HostComputerName());
  const Lookup nobody = LookUp(HostUserSid(65534).ToText());
  ASSERT_EQ(nobody.error, ERROR_SUCCESS);
  EXPECT_EQ(nobody.name, u"nobody");
  EXPECT_EQ(nobody.domain, HostComputerName());
  EXPECT_EQ(nobody.use, SidNameUse::User);
}

// The machine's service list in its registry, removed again after the test.
class ServiceAccounts : public ::testing::Test {
 protected:
  ~ServiceAccounts() override {
    Registry::Machine().DeleteValue(RegistryRoot::LocalMachine, kServiceNamesKey, kServiceNamesValue);
  }
  static void ListServices(RegistryValue value) {
    Registry::Machine().SetValue(RegistryRoot::LocalMachine, kServiceNamesKey, kServiceNamesValue, std::move(value));
  }
};

TEST_F(ServiceAccounts, ListedServicesAreFoundByTheirSid) {
  ListServices(RegistryValue::MultiString({u"quillsvc", u"TrustedInstaller"}));

  // The platform's published SID of NT SERVICE\TrustedInstaller.
  const Lookup installer = LookUp(u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  ASSERT_EQ(installer.error, ERROR_SUCCESS);
  EXPECT_EQ(installer.name, u"TrustedInstaller");
  EXPECT_EQ(installer.domain, u"NT SERVICE");
  EXPECT_EQ(installer.use, SidNameUse::WellKnownGroup);

  // The name as listed, whatever case the SID was derived from.
  const Lookup service = LookUp(DeriveServiceSid(u"QUILLSVC").ToText());
  ASSERT_EQ(service.error, ERROR_SUCCESS);
  EXPECT_EQ(service.name, u"quillsvc");

  EXPECT_EQ(LookUp(DeriveServiceSid(u"Dnscache").ToText()).error, ERROR_NONE_MAPPED);
}

TEST_F(ServiceAccounts, ServiceListOfAnotherTypeListsNoService) {
  ListServices(RegistryValue::String(u"quillsvc"));
  EXPECT_EQ(LookUp(DeriveServiceSid(u"quillsvc").ToText()).error, ERROR_NONE_MAPPED);
}

TEST_F(ServiceAccounts, WithoutAListOnlyAllServicesIsKnown) {
  EXPECT_EQ(LookUp(DeriveServiceSid(u"quillsvc").ToText()).error, ERROR_NONE_MAPPED);
  EXPECT_EQ(LookUp(u"S-1-5-80-0").name, u"ALL SERVICES");
}

// Only a lower bound: the delay must really be waited, on the call itself.
TEST(LookupAccountSid, ASlowDirectoryDelaysEveryCall) {
  const ScopedAccountLookupDelay slow(std::chrono::milliseconds(60));
  const auto started = std::chrono::steady_clock::now();
  const Lookup system = LookUp(u"S-1-5-18");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(120));
  EXPECT_EQ(system.name, u"SYSTEM");
}

}  // namespace
}  // namespace quill::platform
