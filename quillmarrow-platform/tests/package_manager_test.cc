// The facilities of application identity besides PE resources: installed
// packages and their AppContainers, optional components, indirect strings,
// security catalogs and the service list.
#include "platform/package_manager.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe_fixture_files.h"
#include "platform/account_lookup.h"
#include "platform/indirect_string.h"
#include "platform/machine_root_scope.h"
#include "platform/registry.h"
#include "platform/security_catalogs.h"
#include "platform/service_enumeration.h"
#include "platform/system_components.h"
#include "platform/test_machine.h"
#include "platform/test_signers.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kFullName = u"Tallowmere.Notes_1.4.0.7_x64__8wekyb3d8bbwe";
constexpr std::u16string_view kUser = u"S-1-5-21-1-2-3-1001";

RegistryValue Sz(std::u16string_view text) {
  RegistryValue value;
  value.type = REG_SZ;
  value.text = text;
  return value;
}

RegistryValue MultiSz(std::vector<std::u16string> texts) {
  RegistryValue value;
  value.type = REG_MULTI_SZ;
  value.texts = std::move(texts);
  return value;
}

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::Machine().Clear();
    Install(kFullName, u"S-1-15-2-1-2-3");
    Install(u"Tallowmere.Notes_1.5.0.0_x64__8wekyb3d8bbwe", u"");
  }
  void TearDown() override { Registry::Machine().Clear(); }

  void Install(std::u16string_view fullName, std::u16string_view containerSid) {
    installed_.emplace_back(fullName);
    Registry& registry = Registry::Machine();
    registry.SetValue(RegistryRoot::LocalMachine, kPackageRepositoryKey, kInstalledPackagesValue, MultiSz(installed_));
    const std::u16string key = std::u16string(kPackageRepositoryKey) + u"\\" + std::u16string(fullName);
    registry.SetValue(RegistryRoot::LocalMachine, key, u"PackageRootFolder",
                      Sz(PackageRootFolder() + u"\\" + std::u16string(fullName)));
    registry.SetValue(RegistryRoot::LocalMachine, key, u"Publisher", Sz(u"CN=Tallowmere"));
    registry.SetValue(RegistryRoot::LocalMachine, key, u"SignatureKind", Sz(u"Store"));
    registry.SetValue(RegistryRoot::LocalMachine, key, u"Users", MultiSz({std::u16string(kUser)}));
    if (!containerSid.empty()) registry.SetValue(RegistryRoot::LocalMachine, key, u"AppContainerSid", Sz(containerSid));
  }

  std::vector<std::u16string> installed_;
};

TEST_F(PackagesTest, FamilyNameFollowsTheFullNameRules) {
  std::uint32_t length = 0;
  EXPECT_EQ(PackageFamilyNameFromFullName(kFullName, length, nullptr), ERROR_INSUFFICIENT_BUFFER);
  std::u16string family(length, u'\0');
  ASSERT_EQ(PackageFamilyNameFromFullName(kFullName, length, family.data()), ERROR_SUCCESS);
  EXPECT_EQ(family, std::u16string(u"Tallowmere.Notes_8wekyb3d8bbwe") + u'\0');
  for (std::u16string_view bad : {u"", u"Notes", u"Tallowmere.Notes_1.4.0_x64__8wekyb3d8bbwe",
                                  u"Tallowmere.Notes_1.4.0.7_sparc__8wekyb3d8bbwe",
                                  u"Tallowmere.Notes_1.4.0.7_x64__8WEKYB3D8BBWE", u"Ta_1.4.0.7_x64__8wekyb3d8bbwe"}) {
    length = 100;
    EXPECT_EQ(PackageFamilyNameFromFullName(bad, length, nullptr), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(PackagesTest, FindsPackagesByNameAndUser) {
  const std::optional<InstalledPackage> package = FindPackage(kUser, kFullName);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->familyName, u"Tallowmere.Notes_8wekyb3d8bbwe");
  EXPECT_EQ(package->version.minor, 4);
  EXPECT_EQ(package->signatureKind, PackageSignatureKind::Store);
  EXPECT_FALSE(FindPackage(u"S-1-5-21-9", kFullName));
  EXPECT_EQ(FindPackages(u"", u"Tallowmere.Notes_8wekyb3d8bbwe").size(), 2u);
}

TEST_F(PackagesTest, AppContainersComeFromPackagesThatHaveOne) {
  std::vector<AppContainerEntry> containers;
  ASSERT_EQ(EnumAppContainers(containers), ERROR_SUCCESS);
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].appContainerSid, u"S-1-15-2-1-2-3");
  EXPECT_EQ(containers[0].appContainerName, u"Tallowmere.Notes_8wekyb3d8bbwe");
  EXPECT_EQ(containers[0].userSid, kUser);
}

TEST(SystemComponentsTest, HiddenLibrariesAndFunctionsAreMissing) {
  SystemLibrary library;
  ASSERT_EQ(SystemLibrary::Load(u"WINTRUST.dll", library), ERROR_SUCCESS);
  EXPECT_TRUE(library.HasFunction("CryptCATAdminAcquireContext2"));
  EXPECT_FALSE(library.HasFunction("NoSuchFunction"));
  EXPECT_EQ(SystemLibrary::Load(u"nosuch.dll", library), ERROR_MOD_NOT_FOUND);
  {
    ScopedMissingSystemComponent hidden(u"wintrust.dll", "CryptCATAdminAcquireContext2");
    EXPECT_FALSE(library.HasFunction("CryptCATAdminAcquireContext2"));
    EXPECT_TRUE(library.HasFunction("CryptCATAdminAcquireContext"));
    ScopedMissingSystemComponent gone(u"shlwapi.dll");
    SystemLibrary shlwapi;
    EXPECT_EQ(SystemLibrary::Load(u"shlwapi.dll", shlwapi), ERROR_MOD_NOT_FOUND);
  }
  EXPECT_TRUE(library.HasFunction("CryptCATAdminAcquireContext2"));
}

TEST(IndirectStringTest, ResolvesResourceIndexEntriesAndStringTables) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Pkg");
  machine.MakeFolder(u"C:\\Apps");
  machine.WriteFile(u"C:\\Pkg\\resources.pri", "ms-resource:AppName=Tallow Notes\r\nms-resource:Other=x\n");
  machine.WriteFile(u"C:\\Apps\\small_icon.exe", testing::ReadPeFixture("small_icon.exe"));
  std::u16string text;
  EXPECT_EQ(LoadIndirectString(u"@{C:\\Pkg\\resources.pri?ms-resource:AppName}", 1024, text), S_OK);
  EXPECT_EQ(text, u"Tallow Notes");
  EXPECT_EQ(LoadIndirectString(u"@C:\\Apps\\small_icon.exe,-101", 1024, text), S_OK);
  EXPECT_EQ(text, u"Tallow Small Tool");
  EXPECT_EQ(LoadIndirectString(u"@{C:\\Pkg\\resources.pri?ms-resource:AppName}", 4, text), S_OK);
  EXPECT_EQ(text, u"Tal");
  for (std::u16string_view bad : {u"plain", u"@{C:\\Pkg\\resources.pri?ms-resource:Missing}", u"@{C:\\none.pri?x}",
                                  u"@C:\\Apps\\small_icon.exe,-102", u"@C:\\Apps\\small_icon.exe,-99999999999"}) {
    EXPECT_EQ(LoadIndirectString(bad, 1024, text), E_FAIL) << std::string(bad.begin(), bad.end());
  }
}

TEST(SecurityCatalogTest, SignedCatalogVouchesOnlyForItsMembers) {
  TestMachine machine;
  quill::testing::MachineRootScope root(machine);
  const std::string signerFolder = machine.RootHostPath() + "/signers";
  std::filesystem::create_directories(signerFolder);
  const TestSigners signers = TestSigners::Create(signerFolder);
  signers.InstallTrustStore(machine.RootHostPath(), WithCrl::No);
  machine.MakeFolder(u"C:\\Windows\\System32\\CatRoot");
  machine.WriteFile(u"C:\\Windows\\System32\\tool.exe", "MZ tool");
  std::vector<std::uint8_t> hash;
  ASSERT_EQ(CalcFileHash(u"C:\\Windows\\System32\\tool.exe", CatalogHash::Sha256, hash), ERROR_SUCCESS);
  ASSERT_EQ(hash.size(), 32u);
  std::string tag;
  for (std::uint8_t byte : hash) tag += "0123456789ABCDEF"[byte >> 4], tag += "0123456789ABCDEF"[byte & 15];
  machine.WriteFile(u"C:\\Windows\\System32\\CatRoot\\a.cat", "00\n");
  machine.WriteFile(u"C:\\Windows\\System32\\CatRoot\\b.cat", "00\r\n" + tag + "\n");
  signers.Sign(u"C:\\Windows\\System32\\CatRoot\\b.cat", Signer::Leaf1);
  EXPECT_THAT(EnumCatalogsFromHash(tag), ::testing::ElementsAre(u"C:\\Windows\\System32\\CatRoot\\b.cat"));
  EXPECT_EQ(VerifyCatalogMember(u"C:\\Windows\\System32\\CatRoot\\b.cat", tag), S_OK);
  EXPECT_EQ(VerifyCatalogMember(u"C:\\Windows\\System32\\CatRoot\\b.cat", "FF"), TRUST_E_NOSIGNATURE);
  EXPECT_EQ(VerifyCatalogMember(u"C:\\Windows\\System32\\CatRoot\\a.cat", "00"), TRUST_E_NOSIGNATURE);
  EXPECT_EQ(SimpleDisplayName(u"CN=Tallowmere Ltd, O=Tallowmere"), u"Tallowmere Ltd");
  EXPECT_EQ(SimpleDisplayName(u"O=Tallowmere"), u"Tallowmere");
}

TEST(ServiceEnumerationTest, ListsWin32ServicesWithTheirCommandLines) {
  Registry& registry = Registry::Machine();
  registry.Clear();
  registry.SetValue(RegistryRoot::LocalMachine, kServiceNamesKey, kServiceNamesValue,
                    MultiSz({u"TallowSync", u"tallowdrv"}));
  const std::u16string sync = std::u16string(kServiceNamesKey) + u"\\TallowSync";
  registry.SetValue(RegistryRoot::LocalMachine, sync, u"ImagePath", Sz(u"\"C:\\Program Files\\Tallow\\sync.exe\" -k"));
  registry.SetValue(RegistryRoot::LocalMachine, sync, u"DisplayName", Sz(u"Tallow Sync"));
  RegistryValue kernel;
  kernel.type = REG_DWORD;
  kernel.number = SERVICE_KERNEL_DRIVER;
  registry.SetValue(RegistryRoot::LocalMachine, std::u16string(kServiceNamesKey) + u"\\tallowdrv", u"Type", kernel);
  std::vector<EnumeratedService> services;
  ASSERT_EQ(EnumerateWin32Services(services), ERROR_SUCCESS);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].displayName, u"Tallow Sync");
  EXPECT_EQ(services[0].status.status.currentState, SERVICE_STOPPED);
  ServiceConfiguration configuration;
  ASSERT_EQ(QueryServiceConfiguration(u"tallowsync", configuration), ERROR_SUCCESS);
  EXPECT_EQ(configuration.binaryPathName, u"\"C:\\Program Files\\Tallow\\sync.exe\" -k");
  EXPECT_EQ(QueryServiceConfiguration(u"nosuch", configuration), ERROR_SERVICE_DOES_NOT_EXIST);
  registry.Clear();
}

}  // namespace
}  // namespace quill::platform
