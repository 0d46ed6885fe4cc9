#include "pipes/pipe_client_admission.h"

#include <fmt/format.h>

#include <optional>

#include "common/app_identity_helpers.h"
#include "common/text_conversion.h"
#include "common/service_log.h"
#include "pipes/file_signature.h"
#include "pipes/installed_client_path.h"
#include "pipes/unchecked_revocation_warning.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

// The client's image path is read into a buffer of this many UTF-16 units.
constexpr std::uint32_t kImagePathCapacity = 32768;

#ifdef QUILL_ADMIT_UNSIGNED_CLIENTS
constexpr bool kAdmitClientsOfUnsignedService = true;
#else
constexpr bool kAdmitClientsOfUnsignedService = false;
#endif

struct ImagePaths {
  std::u16string service;
  std::u16string client;
};

std::optional<ImagePaths> ResolveImagePaths(const platform::ProcessHandle& client) {
  std::optional<std::u16string> service = ServiceExecutablePath();
  if (!service) {
    return std::nullopt;
  }
  ImagePaths paths{std::move(*service), {}};
  if (platform::QueryFullProcessImageName(client, platform::PROCESS_NAME_WIN32, kImagePathCapacity,
                                          &paths.client) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return paths;
}

// The publisher check of steps that follow the path check; empty when the
// client is admitted.
std::optional<std::string> SignatureRefusal(const ImagePaths& paths, std::uint32_t pid) {
  const FileSignature service = VerifyFileSignature(paths.service);
  if (service.status == FileSignatureStatus::Invalid) {
    return fmt::format("Quillmarrow service signature verification failed: 0x{:08X}",
                       static_cast<std::uint32_t>(service.hresult));
  }
  if (service.status == FileSignatureStatus::Unsigned) {
    if (!kAdmitClientsOfUnsignedService) {
      return std::string("Quillmarrow service image is not signed, so no pipe client can be verified");
    }
    ServiceLog::Warn("Admitted a pipe client of an unsigned service build without a publisher check; pid={} image={}",
                     pid, WideToUtf8(paths.client));
    return std::nullopt;
  }
  // The client's own image: the host's names keep their letter case, and
  // this is the name that matched the expected path.
  const FileSignature client = VerifyFileSignature(paths.client);
  if (client.status == FileSignatureStatus::Valid && client.issuer == service.issuer &&
      client.serialNumber == service.serialNumber) {
    // Without current revocation data a machine offline for long would lock
    // its user out of their own program; a revoked signer was refused above.
    const platform::HRESULT unchecked =
        client.revocationUnchecked != 0 ? client.revocationUnchecked : service.revocationUnchecked;
    if (unchecked != 0) WarnOfUncheckedRevocation(pid, paths.client, unchecked);
    return std::nullopt;
  }
  if (client.status == FileSignatureStatus::Invalid) {
    return fmt::format("Quillmarrow client signature verification failed: 0x{:08X}",
                       static_cast<std::uint32_t>(client.hresult));
  }
  return std::string("Quillmarrow client is not signed by the service publisher");
}

PipeClientAdmission Refuse(std::string text, std::string& reason) {
  reason = std::move(text);
  return {};
}

}  // namespace

PipeClientAdmission VerifyPipeClient(const platform::PipeHandle& pipe, std::u16string_view expectedRelativePath,
                                     std::string& reason) {
  std::uint32_t pid = 0;
  const platform::Win32Error pidError = pipe.ClientProcessId(&pid);
  if (pidError != platform::ERROR_SUCCESS || pid == 0) {
    return Refuse(fmt::format("Windows did not provide the pipe client PID; error={}", pidError), reason);
  }
  platform::ProcessHandle process;
  const platform::Win32Error openError = platform::OpenProcess(
      platform::SYNCHRONIZE | platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid, &process);
  if (openError != platform::ERROR_SUCCESS) {
    return Refuse(fmt::format("could not open pipe client process {}; error={}", pid, openError), reason);
  }
  const std::uint32_t wait = platform::WaitForProcess(process, 0);
  if (wait == platform::WAIT_FAILED) {
    return Refuse(fmt::format("could not query pipe client process {} lifetime; error={}", pid,
                              platform::ERROR_INVALID_HANDLE),
                  reason);
  }
  if (wait != platform::WAIT_TIMEOUT) {
    return Refuse(fmt::format("pipe client process {} is terminating", pid), reason);
  }
  const std::optional<ImagePaths> paths = ResolveImagePaths(process);
  if (!paths) {
    return Refuse(fmt::format("could not resolve the installed client identity for pipe client {}", pid), reason);
  }
  const std::u16string expected = ExpectedClientImagePath(paths->service, expectedRelativePath);
  if (!platform::EqualsOrdinalIgnoreCase(expected, platform::LexicallyNormalWindowsPath(paths->client))) {
    return Refuse(fmt::format("pipe client process {} is not the expected installed Quillmarrow client", pid),
                  reason);
  }
  if (std::optional<std::string> refusal = SignatureRefusal(*paths, pid)) {
    return Refuse(std::move(*refusal), reason);
  }
  PipeClientAdmission admission;
  admission.admitted = true;
  admission.pid = pid;
  admission.process = std::move(process);
  return admission;
}

}  // namespace quill
