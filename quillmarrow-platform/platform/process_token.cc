#include "platform/process_token.h"

#include <cstring>
#include <utility>

#include "platform/token.h"

namespace quill::platform {
namespace {

TokenAccessInformationBuilder AccessInformationOf(const MachineProcess& process) {
  TokenAccessInformationBuilder builder;
  builder.Add(TokenSidList::Groups, process.user);
  for (const Sid& group : process.groups) builder.Add(TokenSidList::Groups, group);
  for (const Sid& sid : process.restricted) builder.Add(TokenSidList::Restricted, sid);
  if (process.package) builder.SetPackage(*process.package);
  return builder;
}

}  // namespace

TokenHandle::TokenHandle(std::shared_ptr<const MachineProcess> record, std::uint32_t grantedAccess)
    : record_(std::move(record)), grantedAccess_(grantedAccess) {}

TokenHandle::TokenHandle(TokenHandle&& other) noexcept
    : record_(std::move(other.record_)), grantedAccess_(std::exchange(other.grantedAccess_, 0)) {}

TokenHandle& TokenHandle::operator=(TokenHandle&& other) noexcept {
  if (this != &other) {
    record_ = std::move(other.record_);
    grantedAccess_ = std::exchange(other.grantedAccess_, 0);
  }
  return *this;
}

void TokenHandle::Close() {
  record_.reset();
  grantedAccess_ = 0;
}

Win32Error OpenProcessToken(const ProcessHandle& process, std::uint32_t desiredAccess, TokenHandle* token) {
  if (!process.IsOpen()) return ERROR_INVALID_HANDLE;
  if (!(process.GrantedAccess() & kProcessQueryRights)) return ERROR_ACCESS_DENIED;
  if (process.MachineRecord() == nullptr) return ERROR_ACCESS_DENIED;
  // Shares the record: the token stays readable after the process handle
  // closes, as on the platform.
  *token = TokenHandle(process.MachineRecord(), desiredAccess);
  return ERROR_SUCCESS;
}

Win32Error GetTokenAccessInformation(const TokenHandle& token, std::span<std::byte> buffer,
                                     std::uint32_t* returnLength) {
  if (!token.IsOpen()) return ERROR_INVALID_HANDLE;
  if (!(token.GrantedAccess() & TOKEN_QUERY)) return ERROR_ACCESS_DENIED;
  const TokenAccessInformationBuilder builder = AccessInformationOf(*token.Record());
  const std::size_t needed = builder.RequiredSize();
  *returnLength = static_cast<std::uint32_t>(needed);
  if (buffer.size() < needed) return ERROR_INSUFFICIENT_BUFFER;
  if (reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(TokenAccessInformation) != 0) return ERROR_NOACCESS;
  builder.WriteTo(buffer);
  return ERROR_SUCCESS;
}

Win32Error GetTokenUser(const TokenHandle& token, std::span<std::byte> buffer, std::uint32_t* returnLength) {
  if (!token.IsOpen()) return ERROR_INVALID_HANDLE;
  if (!(token.GrantedAccess() & TOKEN_QUERY)) return ERROR_ACCESS_DENIED;
  const std::span<const std::uint8_t> sid = token.Record()->user.Bytes();
  const std::size_t needed = sizeof(TokenUser) + sid.size();
  *returnLength = static_cast<std::uint32_t>(needed);
  if (buffer.size() < needed) return ERROR_INSUFFICIENT_BUFFER;
  if (reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(TokenUser) != 0) return ERROR_NOACCESS;
  auto* sidBytes = reinterpret_cast<std::uint8_t*>(buffer.data() + sizeof(TokenUser));
  std::memcpy(sidBytes, sid.data(), sid.size());
  *reinterpret_cast<TokenUser*>(buffer.data()) = TokenUser{{sidBytes, 0}};
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
