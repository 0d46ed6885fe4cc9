// SSPI with the Schannel (unified) security provider as the router's TLS
// probe uses it: outbound client credentials (SCH_CREDENTIALS version 5),
// the client handshake loop of InitializeSecurityContextW over caller-moved
// tokens, and the server's certificate (SECPKG_ATTR_REMOTE_CERT_CONTEXT).
//
// Real: libssl on memory BIOs, the tokens being whole TLS records. No
// server name is sent and nothing is verified (the caller validates by
// hand); messages up to 1 MiB are taken. A step takes the complete records
// at the start of its input: none complete is SEC_E_INCOMPLETE_MESSAGE
// (nothing taken), a partial record after the last whole one is left as
// SECBUFFER_EXTRA. A server that asks for a client certificate ends the
// step with SEC_I_INCOMPLETE_CREDENTIALS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quill::platform {

using SecurityStatus = std::int32_t;

inline constexpr SecurityStatus SEC_E_OK = 0;
inline constexpr SecurityStatus SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SecurityStatus SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320;
inline constexpr SecurityStatus SEC_E_INVALID_HANDLE = static_cast<SecurityStatus>(0x80090301);
inline constexpr SecurityStatus SEC_E_UNSUPPORTED_FUNCTION = static_cast<SecurityStatus>(0x80090302);
inline constexpr SecurityStatus SEC_E_INTERNAL_ERROR = static_cast<SecurityStatus>(0x80090304);
inline constexpr SecurityStatus SEC_E_SECPKG_NOT_FOUND = static_cast<SecurityStatus>(0x80090305);
inline constexpr SecurityStatus SEC_E_INCOMPLETE_MESSAGE = static_cast<SecurityStatus>(0x80090318);
inline constexpr SecurityStatus SEC_E_ILLEGAL_MESSAGE = static_cast<SecurityStatus>(0x80090326);

inline constexpr std::u16string_view kUnifiedSecurityProvider = u"Microsoft Unified Security Protocol Provider";
inline constexpr std::uint32_t SECPKG_CRED_OUTBOUND = 2;
inline constexpr std::uint32_t SCH_CREDENTIALS_VERSION = 5;
inline constexpr std::uint32_t SCH_CRED_MANUAL_CRED_VALIDATION = 0x00000008;
inline constexpr std::uint32_t SCH_CRED_NO_DEFAULT_CREDS = 0x00000010;
inline constexpr std::uint32_t SCH_CRED_CACHE_ONLY_URL_RETRIEVAL_ON_CREATE = 0x00020000;
inline constexpr std::uint32_t SCH_USE_STRONG_CRYPTO = 0x00400000;

inline constexpr std::uint32_t ISC_REQ_REPLAY_DETECT = 0x00000004;
inline constexpr std::uint32_t ISC_REQ_SEQUENCE_DETECT = 0x00000008;
inline constexpr std::uint32_t ISC_REQ_CONFIDENTIALITY = 0x00000010;
inline constexpr std::uint32_t ISC_REQ_USE_SUPPLIED_CREDS = 0x00000080;
inline constexpr std::uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x00000100;
inline constexpr std::uint32_t ISC_REQ_STREAM = 0x00008000;
inline constexpr std::uint32_t ISC_REQ_MANUAL_CRED_VALIDATION = 0x00080000;

// SCH_CREDENTIALS as far as a client without certificates fills it.
struct SchannelCredentials {
  std::uint32_t version = SCH_CREDENTIALS_VERSION;
  std::uint32_t flags = 0;
};

class CredentialsHandle {
 public:
  CredentialsHandle();
  ~CredentialsHandle();  // FreeCredentialsHandle
  CredentialsHandle(CredentialsHandle&&) noexcept;
  CredentialsHandle& operator=(CredentialsHandle&&) noexcept;
  bool Valid() const;

  struct State;

 private:
  friend SecurityStatus AcquireCredentialsHandleW(std::u16string_view, std::uint32_t, const SchannelCredentials&,
                                                  CredentialsHandle*);
  friend class SecurityContext;
  std::unique_ptr<State> state_;
};

// AcquireCredentialsHandleW(null, package, SECPKG_CRED_OUTBOUND, ...,
// &credentials): SEC_E_SECPKG_NOT_FOUND for another package,
// SEC_E_UNSUPPORTED_FUNCTION for another use or version.
SecurityStatus AcquireCredentialsHandleW(std::u16string_view package, std::uint32_t credentialUse,
                                         const SchannelCredentials& credentials, CredentialsHandle* handle);

class SecurityContext {
 public:
  SecurityContext();
  ~SecurityContext();  // DeleteSecurityContext
  SecurityContext(SecurityContext&&) noexcept;
  SecurityContext& operator=(SecurityContext&&) noexcept;

  // InitializeSecurityContextW(credentials, first step: null context,
  // target name null, requestFlags, input SECBUFFER_TOKEN (empty on the
  // first step) with a SECBUFFER_EMPTY after it, output SECBUFFER_TOKEN):
  // *output gets the token to send (may be empty), *extraBytes the count of
  // input bytes at its end that were not taken (SECBUFFER_EXTRA; 0 for none).
  SecurityStatus InitializeStep(CredentialsHandle& credentials, std::uint32_t requestFlags,
                                std::span<const std::uint8_t> input, std::vector<std::uint8_t>* output,
                                std::size_t* extraBytes);
  // QueryContextAttributes(SECPKG_ATTR_REMOTE_CERT_CONTEXT): the server's
  // certificate in DER; false when it sent none or the handshake is not done.
  bool RemoteCertificate(std::vector<std::uint8_t>* der) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quill::platform
