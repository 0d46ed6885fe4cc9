#include "updates/installer_verification.h"

#include <fmt/format.h>

#include <cstring>

#include "logging/file_log.h"
#include "platform/code_signature.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/version_info.h"
#include "updates/build_settings.h"

namespace quill::ui_lib::updates {

namespace {

constexpr char kInvalidHeader[] = "The installer has an invalid executable header.";
constexpr char kSignaturePrefix[] = "The installer signature could not be verified: ";
constexpr char kDifferentPublisher[] = "The installer was signed by a different publisher.";
constexpr std::uint32_t kLowestPeHeader = 64;
constexpr std::uint32_t kHighestPeHeader = 1'048'576;
constexpr std::uint32_t kFixedFileInfoSize = 52;

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Exactly `count` bytes, or false at the end of the file or on an error.
bool read_exactly(platform::ReadableFile& file, std::size_t count, std::string& bytes) {
  bytes.clear();
  for (std::string piece; bytes.size() < count;) {
    if (file.Read(count - bytes.size(), piece) != platform::ERROR_SUCCESS || piece.empty()) return false;
    bytes += piece;
  }
  return true;
}

// The installer's signer: the expected organization, issued by the CA that
// issued this program's own signer (its name and key), so that a certificate
// of the same name from another trusted CA does not pass.
std::optional<std::string> check_signer(const std::u16string& path, const std::u16string& ownImage) {
  platform::SignerInfo signer;
  if (platform::Failed(platform::QuerySigner(path, &signer))) {
    return std::string(kSignaturePrefix) + "The embedded signer certificate was unavailable.";
  }
  const std::string organization = platform::Utf16ToUtf8(signer.organization);
  if (organization.empty()) return std::string(kSignaturePrefix) + "The signer certificate names no organization.";
  if (organization != kExpectedPublisherOrganization) return std::string(kDifferentPublisher);
  platform::SignerInfo own;
  if (platform::Failed(platform::QuerySigner(ownImage, &own)) || own.issuer != signer.issuer ||
      own.authorityKeyId.empty() || own.authorityKeyId != signer.authorityKeyId) {
    return std::string(kDifferentPublisher);
  }
  return std::nullopt;
}

std::optional<std::string> check_version(const std::u16string& path, const ReleaseVersion& expected) {
  const std::uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) return std::string("The installer has no readable version metadata.");
  std::string block;
  if (!platform::GetFileVersionInfo(path, size, block)) return std::string("The installer version metadata could not be read.");
  return check_installer_version_block(block, expected);
}

}  // namespace

std::optional<std::string> check_installer_header(const ReadExactlyAt& read) {
  std::string head;
  if (!read(0, 64, head) || head[0] != 'M' || head[1] != 'Z') return std::string(kInvalidHeader);
  const std::uint32_t at = read_u32(head, 60);
  if (at < kLowestPeHeader || at > kHighestPeHeader) return std::string(kInvalidHeader);
  std::string pe;
  if (!read(at, 6, pe) || pe.compare(0, 4, std::string("PE\0\0", 4)) != 0) return std::string(kInvalidHeader);
  const std::uint16_t machine = static_cast<std::uint16_t>(static_cast<unsigned char>(pe[4]) |
                                                           (static_cast<unsigned char>(pe[5]) << 8));
  if (machine != kInstallerMachine) return std::string("The installer architecture does not match this Quillmarrow build.");
  return std::nullopt;
}

std::optional<std::string> check_installer_version_block(const std::string& block, const ReleaseVersion& expected) {
  const std::optional<platform::VersionValue> fixed = platform::VerQueryValue(block, u"\\");
  if (!fixed || fixed->length < kFixedFileInfoSize || fixed->offset + kFixedFileInfoSize > block.size()) {
    return std::string("The installer fixed version metadata was invalid.");
  }
  const std::uint32_t ms = read_u32(block, fixed->offset + 8);
  const std::uint32_t ls = read_u32(block, fixed->offset + 12);
  const std::uint32_t parts[4] = {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF};
  if (parts[0] == expected.major && parts[1] == expected.minor && parts[2] == expected.patch && parts[3] == 0) {
    return std::nullopt;
  }
  return fmt::format("The installer version was {}.{}.{}.{}, expected {}.{}.{}.0.", parts[0], parts[1], parts[2], parts[3],
                     expected.major, expected.minor, expected.patch);
}

Result<platform::ReadableFile, std::string> verify_installer(const std::u16string& path, const ReleaseVersion& expected,
                                                            const std::u16string& ownImage) {
  using Outcome = Result<platform::ReadableFile, std::string>;
  platform::ReadableFile lock;
  if (platform::Win32Error error = platform::OpenFileForReading(path, platform::FileShare::Read, lock)) {
    return Outcome::Fail("The installer could not be locked for verification: " + logging::system_error_text(error));
  }
  {
    platform::ReadableFile image;
    if (platform::Win32Error error = platform::OpenFileForReading(path, platform::FileShare::All, image)) {
      return Outcome::Fail("The installer architecture could not be read: " + logging::system_error_text(error));
    }
    const ReadExactlyAt read = [&image](std::uint64_t position, std::size_t count, std::string& bytes) {
      return image.Seek(position) == platform::ERROR_SUCCESS && read_exactly(image, count, bytes);
    };
    if (std::optional<std::string> refused = check_installer_header(read)) return Outcome::Fail(*refused);
  }
  if (const platform::HRESULT trust = platform::VerifyTrust(path, platform::RevocationCheck::WholeChain); trust != 0) {
    return Outcome::Fail(fmt::format("{}Windows trust validation failed (0x{:08X}).", kSignaturePrefix,
                                     static_cast<std::uint32_t>(trust)));
  }
  if (std::optional<std::string> refused = check_signer(path, ownImage)) return Outcome::Fail(*refused);
  if (std::optional<std::string> refused = check_version(path, expected)) return Outcome::Fail(*refused);
  return Outcome::Ok(std::move(lock));
}

std::optional<std::string> launch_installer(const std::u16string& path) {
  if (platform::Win32Error error = platform::ShellExecuteProgram(path, platform::SW_SHOW)) {
    return fmt::format("The installer could not be started (Windows error {}).", logging::system_error_text(error));
  }
  return std::nullopt;
}

}  // namespace quill::ui_lib::updates
