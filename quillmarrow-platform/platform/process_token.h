// The token of a process: OpenProcessToken and
// GetTokenInformation(TokenAccessInformation, TokenUser).
//
// Simulated: only the processes of the machine's table
// (platform/process_table.h) have a token. Its access information is laid
// out by TokenAccessInformationBuilder (platform/token.h) as the machine's
// classifies carry it: the user's SID first in the groups, then the groups;
// the restricted SIDs; the package SID. Host processes (pipe peers, the
// programs this system starts) have no simulated token: ERROR_ACCESS_DENIED.
//
// All calls may come from any thread; a TokenHandle itself is not shared
// between threads while one of them closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/status.h"
#include "platform/token.h"

namespace quill::platform {

inline constexpr std::uint32_t TOKEN_QUERY = 0x0008;

// An open token (the HANDLE of OpenProcessToken). Move-only; keeps the
// process's record alive while open.
class TokenHandle {
 public:
  TokenHandle() = default;
  TokenHandle(std::shared_ptr<const MachineProcess> record, std::uint32_t grantedAccess);
  TokenHandle(TokenHandle&& other) noexcept;
  TokenHandle& operator=(TokenHandle&& other) noexcept;
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;

  bool IsOpen() const { return record_ != nullptr; }
  std::uint32_t GrantedAccess() const { return grantedAccess_; }
  // Null once closed.
  const MachineProcess* Record() const { return record_.get(); }
  void Close();

 private:
  std::shared_ptr<const MachineProcess> record_;
  std::uint32_t grantedAccess_ = 0;
};

// OpenProcessToken. ERROR_INVALID_HANDLE for a closed process handle;
// ERROR_ACCESS_DENIED for one without PROCESS_QUERY_(LIMITED_)INFORMATION
// and for a host process (no simulated token). The rights are kept and
// checked by GetTokenAccessInformation.
Win32Error OpenProcessToken(const ProcessHandle& process, std::uint32_t desiredAccess, TokenHandle* token);

// GetTokenInformation(TokenAccessInformation) into `buffer`, which must be
// aligned for pointers: the record (platform/token.h's TokenAccessInformation)
// at its start, pointing into the buffer. *returnLength is the size the
// record needs, on success and with ERROR_INSUFFICIENT_BUFFER for a smaller
// (also empty: the size query) buffer. ERROR_INVALID_HANDLE for a closed
// token, ERROR_ACCESS_DENIED without TOKEN_QUERY, ERROR_NOACCESS for a
// misaligned buffer.
Win32Error GetTokenAccessInformation(const TokenHandle& token, std::span<std::byte> buffer,
                                     std::uint32_t* returnLength);

// TOKEN_USER: the token's user, its SID in the same buffer after the record.
struct TokenUser {
  SidAndAttributes user;
};

// GetTokenInformation(TokenUser) into `buffer`, which must be aligned for
// pointers: the record at its start, pointing at the user's SID after it
// (attributes 0). Sizes and errors as GetTokenAccessInformation.
Win32Error GetTokenUser(const TokenHandle& token, std::span<std::byte> buffer, std::uint32_t* returnLength);

}  // namespace quill::platform
