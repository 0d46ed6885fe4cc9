// The verdict table of executable signatures over the platform's trust
// store and security catalogs, with real signatures of the test signers.
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appinfo/signature_verification.h"
#include "appinfo_machine.h"
#include "platform/security_catalogs.h"
#include "platform/system_components.h"
#include "platform/test_signers.h"

namespace quill {
namespace {

using platform::Signer;
using appinfo::FailureSignatureStatus;
using appinfo::VerifyFileSignature;

class SignatureVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = machine_.Machine().RootHostPath() + "/signers";
    std::filesystem::create_directories(folder);
    signers_.emplace(platform::TestSigners::Create(folder));
    signers_->InstallTrustStore(machine_.Machine().RootHostPath(), platform::WithCrl::No);
  }

  // Lists the file in a signed catalog of its own.
  void ListInCatalog(std::u16string_view file, std::u16string_view catalogName, Signer signer) {
    std::vector<std::uint8_t> hash;
    ASSERT_EQ(platform::CalcFileHash(file, platform::CatalogHash::Sha256, hash), platform::ERROR_SUCCESS);
    std::string tag;
    for (std::uint8_t byte : hash) tag += fmt::format("{:02X}", byte);
    const std::u16string catalog = std::u16string(u"C:\\Windows\\System32\\CatRoot\\") + std::u16string(catalogName);
    machine_.Write(catalog, tag + "\n");
    signers_->Sign(catalog, signer);
  }

  testing::AppInfoMachine machine_;
  std::optional<platform::TestSigners> signers_;
};

TEST_F(SignatureVerificationTest, OutcomeTable) {
  machine_.Write(u"C:\\Apps\\signed.exe", "MZ signed");
  signers_->Sign(u"C:\\Apps\\signed.exe", Signer::Leaf1);
  machine_.Write(u"C:\\Apps\\tampered.exe", "MZ tampered");
  signers_->Sign(u"C:\\Apps\\tampered.exe", Signer::Leaf1);
  machine_.Write(u"C:\\Apps\\tampered.exe", "MZ tampered later");
  ListInCatalog(u"C:\\Apps\\tampered.exe", u"tampered.cat", Signer::Leaf1);
  machine_.Write(u"C:\\Windows\\System32\\listed.exe", "MZ listed");
  ListInCatalog(u"C:\\Windows\\System32\\listed.exe", u"a.cat", Signer::Untrusted);
  ListInCatalog(u"C:\\Windows\\System32\\listed.exe", u"b.cat", Signer::Leaf1);
  machine_.Write(u"C:\\Apps\\plain.exe", "MZ plain");
  machine_.Write(u"C:\\Apps\\badly.exe", "MZ badly");
  ListInCatalog(u"C:\\Apps\\badly.exe", u"c.cat", Signer::Untrusted);
  struct Case {
    std::u16string_view path;
    SignatureCheck expected;
  };
  const Case cases[] = {
      {u"", {"unavailable", "", ""}},
      {u"C:\\Apps\\signed.exe", {"valid", "Tallowmere Ltd", ""}},
      {u"C:\\Apps\\tampered.exe", {"invalid", "", "Signature verification failed: 0x80096010"}},
      {u"C:\\Windows\\System32\\listed.exe", {"valid", "Tallowmere Ltd", "Catalog signature."}},
      {u"C:\\Apps\\plain.exe", {"unsigned", "", "No embedded or catalog Authenticode signature."}},
      {u"C:\\Apps\\badly.exe", {"invalid", "", "Catalog signature verification failed: 0x800B0109"}},
      {u"C:\\Apps\\missing.exe", {"unavailable", "", "Signature verification failed: 0x80070002"}},
  };
  for (const Case& c : cases) {
    const SignatureCheck check = VerifyFileSignature(c.path);
    EXPECT_EQ(std::tie(check.status, check.signer, check.message),
              std::tie(c.expected.status, c.expected.signer, c.expected.message))
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST_F(SignatureVerificationTest, MissingCatalogMachineryIsUnavailable) {
  machine_.Write(u"C:\\Apps\\plain.exe", "MZ plain");
  platform::ScopedMissingSystemComponent missing(u"wintrust.dll", "CryptCATAdminEnumCatalogFromHash");
  const SignatureCheck check = VerifyFileSignature(u"C:\\Apps\\plain.exe");
  EXPECT_EQ(check.status, "unavailable");
  EXPECT_EQ(check.message, "Catalog signature verification is unavailable.");
}

TEST(FailureSignatureStatusTest, EightCodesAreUnavailable) {
  for (std::uint32_t code : {0x800B0001u, 0x800B0002u, 0x800B0003u, 0x80070002u, 0x80070003u, 0x80070005u,
                             0x80070020u, 0x80070021u}) {
    EXPECT_EQ(FailureSignatureStatus(code), "unavailable") << std::hex << code;
  }
  for (std::uint32_t code : {0x80096010u, 0x800B0109u, 0x800B0101u, 0x80070004u, 0u}) {
    EXPECT_EQ(FailureSignatureStatus(code), "invalid") << std::hex << code;
  }
}

}  // namespace
}  // namespace quill
