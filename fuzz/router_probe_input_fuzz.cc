// What a router sends a probe: an SSH host-key blob is named or refused
// within its bounds, and the TLS stand-in takes any server bytes as
// handshake input without crashing, never reporting more extra bytes than
// it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "platform/security_context.h"
#include "router/ssh_host_key_blob.h"

namespace {

void CheckBlob(std::span<const std::uint8_t> blob) {
  const std::optional<std::string> name = quill::SshHostKeyName(blob);
  if (!name) return;
  quill::fuzz::Check(!name->empty() && name->size() <= 128 && name->size() + 4 <= blob.size());
  for (char c : *name) quill::fuzz::Check(c >= 33 && c <= 126);
}

void FeedTls(std::span<const std::uint8_t> serverBytes) {
  using namespace quill::platform;
  CredentialsHandle credentials;
  if (AcquireCredentialsHandleW(kUnifiedSecurityProvider, SECPKG_CRED_OUTBOUND,
                                {SCH_CREDENTIALS_VERSION, SCH_USE_STRONG_CRYPTO}, &credentials) != SEC_E_OK) {
    return;
  }
  SecurityContext context;
  std::vector<std::uint8_t> token;
  std::size_t extra = 0;
  SecurityStatus status = context.InitializeStep(credentials, 0, {}, &token, &extra);
  // The server's bytes arrive in pieces of 1 to 256 bytes, sized by the input.
  std::vector<std::uint8_t> input;
  std::size_t at = 0;
  while ((status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) && at < serverBytes.size()) {
    if (status == SEC_I_CONTINUE_NEEDED) input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(extra));
    const std::size_t piece = std::min<std::size_t>(1 + serverBytes[at] % 256, serverBytes.size() - at);
    input.insert(input.end(), serverBytes.begin() + at, serverBytes.begin() + at + piece);
    at += piece;
    status = context.InitializeStep(credentials, 0, input, &token, &extra);
    quill::fuzz::Check(extra <= input.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckBlob(rest);
  } else {
    FeedTls(rest);
  }
  return 0;
}
