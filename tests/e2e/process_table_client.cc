// A program on the simulated machine that scans its processes the way the
// service does: it enumerates the ids (doubling the buffer while it comes
// back full), opens each for limited queries, names its image and reads its
// token's access information after a size query. One line per named
// process on stdout:
//
//   <pid> <image> <token user SID, or - when the token cannot be read>
//
// The token user is the first SID of the token's groups. Exits 1 when the
// enumeration fails.
#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_enumeration.h"
#include "platform/process_token.h"
#include "platform/sid.h"
#include "platform/text.h"
#include "platform/token.h"

namespace {

namespace platform = quill::platform;

constexpr std::uint32_t kImageCapacity = 4096;
// The least size of an access information record the service reads.
constexpr std::uint32_t kMinAccessInformationSize = 88;

bool Enumerate(std::vector<std::uint32_t>* ids) {
  for (std::size_t count = 1024;; count *= 2) {
    ids->assign(count, 0);
    std::uint32_t bytes = 0;
    const auto size = static_cast<std::uint32_t>(count * sizeof(std::uint32_t));
    if (platform::EnumProcesses(ids->data(), size, &bytes) != platform::ERROR_SUCCESS) return false;
    if (bytes < size) {
      ids->resize(bytes / sizeof(std::uint32_t));
      return true;
    }
  }
}

std::string TokenUser(const platform::ProcessHandle& process) {
  platform::TokenHandle token;
  if (platform::OpenProcessToken(process, platform::TOKEN_QUERY, &token) != platform::ERROR_SUCCESS) return "-";
  std::uint32_t needed = 0;
  if (platform::GetTokenAccessInformation(token, {}, &needed) != platform::ERROR_INSUFFICIENT_BUFFER ||
      needed < kMinAccessInformationSize) {
    return "-";
  }
  std::vector<std::uintptr_t> buffer((needed + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t));
  if (platform::GetTokenAccessInformation(token, std::as_writable_bytes(std::span(buffer)), &needed) !=
      platform::ERROR_SUCCESS) {
    return "-";
  }
  const auto* info = reinterpret_cast<const platform::TokenAccessInformation*>(buffer.data());
  if (info->sidHash == nullptr || info->sidHash->sidCount == 0) return "-";
  const auto user = platform::Sid::FromView(platform::SidView(info->sidHash->sidAttr[0].sid));
  return user ? platform::Utf16ToUtf8(user->ToText()) : "-";
}

}  // namespace

int main() {
  std::vector<std::uint32_t> ids;
  if (!Enumerate(&ids)) {
    std::cerr << "process_table_client: enumeration failed\n";
    return 1;
  }
  for (const std::uint32_t id : ids) {
    platform::ProcessHandle process;
    if (platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, id, &process) !=
        platform::ERROR_SUCCESS) {
      continue;
    }
    std::u16string image;
    if (platform::QueryFullProcessImageName(process, platform::PROCESS_NAME_WIN32, kImageCapacity, &image) !=
            platform::ERROR_SUCCESS ||
        image.empty()) {
      continue;
    }
    std::cout << id << " " << platform::Utf16ToUtf8(image) << " " << TokenUser(process) << "\n";
  }
  return 0;
}
