#include "discovery/nbns_node_status.h"

#include "discovery/dns_messages.h"

namespace quill {
namespace {

constexpr std::uint16_t kNbstatType = 0x0021;
constexpr std::size_t kNbnsRecordFixedSize = 10;  // type, class, TTL, data length
constexpr std::size_t kNameEntrySize = 18;    // 15 name bytes, suffix, 2 flag bytes
constexpr std::size_t kShortestAnswer = 57;

// Moves `position` past a name: labels up to the zero byte, or a two-byte
// compression pointer, which ends it. False when the name leaves the datagram.
bool SkipName(std::span<const std::uint8_t> datagram, std::size_t& position) {
  while (position < datagram.size()) {
    const std::uint8_t length = datagram[position];
    if (length == 0) {
      ++position;
      return true;
    }
    if (length >= 0xC0) {
      position += 2;
      return position <= datagram.size();
    }
    position += 1 + length;
  }
  return false;
}

std::optional<std::string> FirstUniqueName(std::span<const std::uint8_t> data) {
  const std::size_t count = data[0];
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const std::uint8_t> entry = data.subspan(1 + i * kNameEntrySize, kNameEntrySize);
    std::size_t end = 15;
    while (end > 0 && entry[end - 1] == ' ') --end;
    const bool group = (entry[16] & 0x80) != 0;
    if (end > 0 && !group) return std::string(entry.begin(), entry.begin() + end);
  }
  return std::nullopt;
}

}  // namespace

std::array<std::uint8_t, kNbnsNodeStatusRequestSize> BuildNbnsNodeStatusRequest(std::uint16_t id) {
  std::array<std::uint8_t, kNbnsNodeStatusRequestSize> request{};
  request[0] = static_cast<std::uint8_t>(id >> 8);
  request[1] = static_cast<std::uint8_t>(id);
  request[5] = 1;  // one question
  request[12] = 0x20;
  // "*" (0x2A) as the nibble letters C K, then 15 zero bytes as A A.
  request[13] = 'C';
  request[14] = 'K';
  for (std::size_t i = 15; i < 45; ++i) request[i] = 'A';
  request[45] = 0;
  request[47] = kNbstatType;
  request[49] = 1;
  return request;
}

std::optional<std::string> ReadNbnsNodeStatusName(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kShortestAnswer) return std::nullopt;
  std::size_t position = kDnsHeaderSize;
  const std::uint16_t questions = ReadDnsUint16(datagram, 4);
  for (std::uint16_t i = 0; i < questions; ++i) {
    if (!SkipName(datagram, position) || datagram.size() - position < 4) return std::nullopt;
    position += 4;
  }
  while (datagram.size() - position >= 12) {
    if (!SkipName(datagram, position) || datagram.size() - position < kNbnsRecordFixedSize) return std::nullopt;
    const std::uint16_t type = ReadDnsUint16(datagram, position);
    const std::size_t length = ReadDnsUint16(datagram, position + 8);
    position += kNbnsRecordFixedSize;
    if (length > datagram.size() - position) return std::nullopt;
    if (type == kNbstatType && length >= 1) {
      if (1 + datagram[position] * kNameEntrySize > length) return std::nullopt;  // entries past the data
      if (std::optional<std::string> name = FirstUniqueName(datagram.subspan(position, length))) return name;
    }
    position += length;
  }
  return std::nullopt;
}

}  // namespace quill
