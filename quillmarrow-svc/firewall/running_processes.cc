#include "firewall/running_processes.h"

#include <cstdint>
#include <memory>

#include "common/token_identity_scope.h"
#include "platform/process.h"
#include "platform/process_enumeration.h"
#include "platform/process_token.h"
#include "platform/sid.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::uint32_t kImageCapacity = 4096;
// The least a token's access information can take; a shorter answer is no record.
constexpr std::uint32_t kMinimumAccessInformationSize = 88;

std::vector<std::uint32_t> EnumerateProcessIds() {
  std::vector<std::uint32_t> ids(1024);
  while (true) {
    const auto bytes = static_cast<std::uint32_t>(ids.size() * sizeof(std::uint32_t));
    std::uint32_t returned = 0;
    if (platform::EnumProcesses(ids.data(), bytes, &returned) != platform::ERROR_SUCCESS) return {};
    if (returned < bytes) {
      ids.resize(returned / sizeof(std::uint32_t));
      return ids;
    }
    ids.resize(ids.size() * 2);
  }
}

// The token's identity: empty for a path identity, the SID text for a
// service or package identity; nothing when the token cannot be read or
// resolved.
std::optional<std::u16string> TokenIdentitySid(const platform::ProcessHandle& process) {
  platform::TokenHandle token;
  if (platform::OpenProcessToken(process, platform::TOKEN_QUERY, &token) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::uint32_t size = 0;
  platform::GetTokenAccessInformation(token, {}, &size);
  if (size < kMinimumAccessInformationSize) return std::nullopt;
  // Pointer-aligned, as the record points into its own buffer.
  auto buffer = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(buffer.get()), size);
  if (platform::GetTokenAccessInformation(token, bytes, &size) != platform::ERROR_SUCCESS) return std::nullopt;
  const std::uint8_t* sid = nullptr;
  switch (ResolveTokenIdentityScope(reinterpret_cast<const platform::TokenAccessInformation*>(buffer.get()), sid)) {
    case IdentityScope::Path:
      return std::u16string();
    case IdentityScope::Service:
    case IdentityScope::Package:
      if (std::optional<std::u16string> text = platform::SidToText(platform::SidView(sid))) return text;
      return std::nullopt;
    case IdentityScope::Unresolved:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<RunningProcess> ScanRunningProcesses() {
  std::vector<RunningProcess> processes;
  for (std::uint32_t pid : EnumerateProcessIds()) {
    platform::ProcessHandle process;
    if (platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid, &process) !=
        platform::ERROR_SUCCESS) {
      continue;
    }
    std::u16string image;
    if (platform::QueryFullProcessImageName(process, platform::PROCESS_NAME_WIN32, kImageCapacity, &image) !=
            platform::ERROR_SUCCESS ||
        image.empty()) {
      continue;
    }
    processes.push_back({platform::ToLower(image), TokenIdentitySid(process)});
  }
  return processes;
}

bool AnyMemberRunning(const std::vector<AppMetadataRecord>& members, const std::vector<RunningProcess>& processes) {
  for (const AppMetadataRecord& member : members) {
    const std::u16string path = platform::ToLower(member.path);
    const bool memberWithoutSid = member.sidType == "none" || member.sid.empty();
    for (const RunningProcess& process : processes) {
      if (process.imagePath != path) continue;
      if (!process.identitySid) return true;
      if (process.identitySid->empty() ? memberWithoutSid
                                       : platform::EqualsOrdinalIgnoreCase(*process.identitySid, member.sid)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace quill
