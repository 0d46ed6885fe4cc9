#include "statistics/socket_attribution.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/account_lookup.h"
#include "platform/process.h"
#include "platform/process_token.h"
#include "platform/sid.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::uint32_t kImagePathCapacity = 32768;
constexpr std::uint32_t kMinOwnerModuleBytes = 16;
constexpr std::uint32_t kMaxOwnerModuleBytes = 1024 * 1024;
constexpr std::u16string_view kServiceDomain = u"NT SERVICE";

// Pointer-aligned storage the platform's record buffers need.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t bytes) : words_((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)) {}
  std::span<std::byte> Bytes() { return std::as_writable_bytes(std::span(words_)); }

 private:
  std::vector<std::uint64_t> words_;
};

std::u16string FileNamePart(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string TokenUserSid(const platform::ProcessHandle& process) {
  platform::TokenHandle token;
  if (platform::OpenProcessToken(process, platform::TOKEN_QUERY, &token) != platform::ERROR_SUCCESS) return {};
  std::uint32_t needed = 0;
  if (platform::GetTokenUser(token, {}, &needed) != platform::ERROR_INSUFFICIENT_BUFFER) return {};
  AlignedBuffer buffer(needed);
  if (platform::GetTokenUser(token, buffer.Bytes(), &needed) != platform::ERROR_SUCCESS) return {};
  return SidToString(reinterpret_cast<const platform::TokenUser*>(buffer.Bytes().data())->user.sid);
}

// A terminated text inside the buffer; cut at the buffer's end.
std::u16string TextInBuffer(const char16_t* text, std::span<const std::byte> buffer) {
  const auto* begin = reinterpret_cast<const std::byte*>(text);
  if (text == nullptr || begin < buffer.data() || begin >= buffer.data() + buffer.size()) return {};
  const std::size_t units = static_cast<std::size_t>(buffer.data() + buffer.size() - begin) / sizeof(char16_t);
  const std::u16string_view room(text, units);
  return std::u16string(room.substr(0, room.find(u'\0')));
}

template <typename Row, typename Query>
TcpOwnerModule OwnerModuleOf(const Row& row, Query query) {
  std::uint32_t needed = 0;
  if (query(row, std::span<std::byte>{}, &needed) != platform::ERROR_INSUFFICIENT_BUFFER) return {};
  if (needed < kMinOwnerModuleBytes || needed > kMaxOwnerModuleBytes) return {};
  AlignedBuffer buffer(needed);
  const std::span<std::byte> bytes = buffer.Bytes().first(needed);
  if (query(row, bytes, &needed) != platform::ERROR_SUCCESS) return {};
  const auto* info = reinterpret_cast<const platform::TcpipOwnerModuleBasicInfo*>(bytes.data());
  return {TextInBuffer(info->moduleName, bytes), TextInBuffer(info->modulePath, bytes), {}};
}

}  // namespace

std::u16string SidToString(const std::uint8_t* sid) {
  if (sid == nullptr) return {};
  const platform::SidView view(sid);
  if (!view.IsValid()) return {};
  return platform::SidToText(view).value_or(std::u16string());
}

ProcessOwner QueryProcessOwner(std::uint32_t processId) {
  platform::ProcessHandle process;
  if (platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, processId, &process) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  ProcessOwner owner;
  if (platform::QueryFullProcessImageName(process, platform::PROCESS_NAME_WIN32, kImagePathCapacity,
                                          &owner.imagePath) == platform::ERROR_SUCCESS) {
    owner.imageName = FileNamePart(owner.imagePath);
  }
  owner.userSid = TokenUserSid(process);
  return owner;
}

TcpOwnerModule GetTcpOwnerModule(const platform::TcpRowOwnerModule& row) {
  return OwnerModuleOf(row, platform::GetOwnerModuleFromTcpRow);
}

TcpOwnerModule GetTcpOwnerModule(const platform::Tcp6RowOwnerModule& row) {
  return OwnerModuleOf(row, platform::GetOwnerModuleFromTcp6Row);
}

std::optional<std::u16string> LookupServiceSid(const platform::ServiceHandle& manager,
                                               std::u16string_view serviceName) {
  if (!manager.IsOpen() || serviceName.empty()) return std::nullopt;
  platform::ServiceHandle service;
  if (platform::OpenService(manager, serviceName, platform::SERVICE_QUERY_STATUS, service) !=
      platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::DeriveServiceSid(serviceName).ToText();
}

std::optional<std::u16string> LookupServiceAccountName(std::u16string_view sidText) {
  const std::optional<platform::Sid> sid = platform::Sid::FromText(sidText);
  if (!sid) return std::nullopt;
  std::uint32_t nameLength = 0;
  std::uint32_t domainLength = 0;
  platform::SidNameUse use{};
  if (platform::LookupAccountSid(*sid, nullptr, &nameLength, nullptr, &domainLength, &use) !=
      platform::ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::u16string name(nameLength, u'\0');
  std::u16string domain(domainLength, u'\0');
  if (platform::LookupAccountSid(*sid, name.data(), &nameLength, domain.data(), &domainLength, &use) !=
      platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  name.resize(std::min<std::size_t>(nameLength, name.size()));
  domain.resize(std::min<std::size_t>(domainLength, domain.size()));
  if (!platform::EqualsOrdinalIgnoreCase(domain, kServiceDomain)) return std::nullopt;
  return name;
}

}  // namespace quill
