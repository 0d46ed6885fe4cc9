#include "statistics/tcp_table_reader.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ip_adapters.h"

namespace quill {
namespace {

constexpr int kMaxCalls = 4;
constexpr std::uint32_t kMaxTableBytes = 16 * 1024 * 1024;

template <typename Row>
std::optional<std::vector<Row>> ReadTable(std::uint16_t family) {
  // Words keep the buffer aligned for the rows.
  std::vector<std::uint64_t> words;
  std::uint32_t size = 0;
  for (int call = 0; call < kMaxCalls; ++call) {
    const std::span<std::byte> buffer = std::as_writable_bytes(std::span(words)).first(size);
    const platform::Win32Error result = platform::GetTcpTableWithOwnerModules(family, buffer, &size);
    if (result == platform::ERROR_SUCCESS) {
      if (buffer.empty()) return std::nullopt;
      const std::span<const Row> rows = platform::TableRows<Row>(buffer);
      return std::vector<Row>(rows.begin(), rows.end());
    }
    if (result != platform::ERROR_INSUFFICIENT_BUFFER || size > kMaxTableBytes) return std::nullopt;
    words.assign((std::size_t{size} + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<platform::TcpRowOwnerModule>> ReadTcp4Table() {
  return ReadTable<platform::TcpRowOwnerModule>(platform::kAfInet);
}

std::optional<std::vector<platform::Tcp6RowOwnerModule>> ReadTcp6Table() {
  return ReadTable<platform::Tcp6RowOwnerModule>(platform::kAfInet6);
}

}  // namespace quill
