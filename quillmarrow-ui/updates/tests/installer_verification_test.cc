#include "updates/installer_verification.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/shell.h"
#include "platform/test_child_process.h"
#include "updates/tests/update_peer_fixture.h"

namespace quill::ui_lib::updates {
namespace {

constexpr char16_t kInstaller[] =
    u"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\updates\\Quillmarrow-1.4.2-x64.exe";
constexpr ReleaseVersion k142{1, 4, 2};

std::string trust_failure(std::uint32_t code) {
  return fmt::format("The installer signature could not be verified: Windows trust validation failed (0x{:08X}).", code);
}

class InstallerVerificationTest : public ::testing::Test {
 protected:
  InstallerVerificationTest() { world.machine.MakeFolder(kDownloadFolder); }

  void place(const std::string& fixture, std::optional<platform::Signer> signer) {
    world.machine.WriteFile(kInstaller, read_host_file(fixture_file(fixture)));
    world.machine.Remove(std::u16string(kInstaller) + u".p7s");
    if (signer) world.signers().Sign(kInstaller, *signer);
  }
  std::string refusal() {
    Result<platform::ReadableFile, std::string> verified = verify_installer(kInstaller, k142, world.imagePath);
    return verified.ok() ? std::string("(verified)") : verified.error();
  }

  UpdatePeerWorld world;
};

TEST_F(InstallerVerificationTest, OnlyAGenuineSignatureOfOurPublisherAndTheReleaseVersionPasses) {
  using platform::Signer;
  struct Row {
    const char* name;
    const char* fixture;
    std::optional<Signer> signer;
    std::string expected;
  };
  const Row rows[] = {
      {"valid", "installer-1.4.2.0.exe", Signer::Leaf1, "(verified)"},
      {"unsigned", "installer-1.4.2.0.exe", std::nullopt, trust_failure(0x800B0100)},
      {"revoked", "installer-1.4.2.0.exe", Signer::Revoked, trust_failure(platform::CERT_E_REVOKED)},
      {"expired", "installer-1.4.2.0.exe", Signer::Expired, trust_failure(platform::CERT_E_EXPIRED)},
      {"untrusted root", "installer-1.4.2.0.exe", Signer::Untrusted, trust_failure(platform::CERT_E_UNTRUSTEDROOT)},
      {"another organization", "installer-1.4.2.0.exe", Signer::OtherOrganization,
       "The installer was signed by a different publisher."},
      {"no organization", "installer-1.4.2.0.exe", Signer::NoOrganization,
       "The installer signature could not be verified: The signer certificate names no organization."},
      {"our name from another trusted CA", "installer-1.4.2.0.exe", Signer::SecondRoot,
       "The installer was signed by a different publisher."},
      {"version 1.4.2.1", "installer-1.4.2.1.exe", Signer::Leaf1, "The installer version was 1.4.2.1, expected 1.4.2.0."},
      {"arm64, unsigned", "installer-1.4.2.0-arm64.exe", std::nullopt,
       "The installer architecture does not match this Quillmarrow build."},
  };
  world.signers().InstallSecondRoot(world.machine.RootHostPath());
  for (const Row& row : rows) {
    place(row.fixture, row.signer);
    EXPECT_EQ(refusal(), row.expected) << row.name;
  }

  place("installer-1.4.2.0.exe", Signer::Leaf1);
  std::string bytes = world.machine.ReadFile(kInstaller);
  bytes[bytes.size() / 2] ^= 0x01;
  world.machine.WriteFile(kInstaller, bytes);
  EXPECT_EQ(refusal(), trust_failure(platform::TRUST_E_BAD_DIGEST)) << "a byte changed after signing";

  place("installer-1.4.2.0.exe", Signer::Leaf1);
  world.signers().InstallTrustStore(world.machine.RootHostPath(), platform::WithCrl::No);
  EXPECT_EQ(refusal(), trust_failure(platform::CRYPT_E_NO_REVOCATION_CHECK)) << "no CRL: fail closed";
}

TEST_F(InstallerVerificationTest, TheHeaderPositionIsBoundedOnBothSides) {
  const auto image = [](std::uint32_t at, std::size_t size) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[60 + static_cast<std::size_t>(i)] = static_cast<char>((at >> (8 * i)) & 0xFF);
    if (at + 6 <= size) bytes.replace(at, 6, std::string("PE\0\0\x64\x86", 6));
    return bytes;
  };
  const std::pair<std::string, std::string> rows[] = {
      {image(63, 200), "The installer has an invalid executable header."},
      {image(64, 200), trust_failure(0x800B0100)},
      {image(1'048'576, 1'048'582), trust_failure(0x800B0100)},
      {image(1'048'577, 1'048'583), "The installer has an invalid executable header."},
      {image(64, 200).substr(0, 63), "The installer has an invalid executable header."},
      {"NZ" + image(64, 200).substr(2), "The installer has an invalid executable header."},
      {image(100, 103), "The installer has an invalid executable header."},
  };
  for (const auto& [bytes, expected] : rows) {
    world.machine.WriteFile(kInstaller, bytes);
    EXPECT_EQ(refusal(), expected) << bytes.size();
  }
}

TEST_F(InstallerVerificationTest, TheLockKeepsWritersOutAndAWriterKeepsTheLockOut) {
  place("installer-1.4.2.0.exe", platform::Signer::Leaf1);
  {
    platform::WritableFile writer;
    ASSERT_EQ(platform::OpenFileForWriting(kInstaller, platform::CreateDisposition::OpenExisting, writer),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(refusal(),
              "The installer could not be locked for verification: The process cannot access the file because it is "
              "being used by another process. (os error 32)");
  }
  Result<platform::ReadableFile, std::string> locked = verify_installer(kInstaller, k142, world.imagePath);
  ASSERT_TRUE(locked.ok()) << locked.error();
  platform::WritableFile writer;
  EXPECT_EQ(platform::OpenFileForWriting(kInstaller, platform::CreateDisposition::OpenExisting, writer),
            platform::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(platform::RemoveFile(kInstaller), platform::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(platform::ReplaceFileByRename(kInstaller, std::u16string(kInstaller) + u".moved"),
            platform::ERROR_SHARING_VIOLATION);
  std::string read;
  EXPECT_EQ(platform::ReadWholeFile(kInstaller, read), platform::ERROR_SUCCESS);
  EXPECT_EQ(read, read_host_file(fixture_file("installer-1.4.2.0.exe")));

  // Another process of the machine meets the same lock.
  const int other = platform::RunInForkedProcess([&] {
    platform::WritableFile writer;
    return platform::OpenFileForWriting(kInstaller, platform::CreateDisposition::OpenExisting, writer) ==
                   platform::ERROR_SHARING_VIOLATION
               ? 0
               : 1;
  });
  EXPECT_EQ(other, 0);

  locked.value().Close();
  EXPECT_EQ(platform::OpenFileForWriting(kInstaller, platform::CreateDisposition::OpenExisting, writer),
            platform::ERROR_SUCCESS);
}

TEST_F(InstallerVerificationTest, TheStartRecordsTheBytesTheShellWasGiven) {
  place("installer-1.4.2.0.exe", platform::Signer::Leaf1);
  EXPECT_EQ(launch_installer(kInstaller), std::nullopt);
  const std::vector<platform::ShellRecord> records = platform::ReadShellRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "open");
  EXPECT_EQ(records[0].target, platform::Utf16ToUtf8(kInstaller));
  EXPECT_EQ(records[0].show, platform::SW_SHOW);
  EXPECT_EQ(records[0].sha256.size(), 64u);
  EXPECT_THAT(*launch_installer(std::u16string(kInstaller) + u".missing"),
              ::testing::StartsWith("The installer could not be started (Windows error The system cannot find the file"));
}

}  // namespace
}  // namespace quill::ui_lib::updates
