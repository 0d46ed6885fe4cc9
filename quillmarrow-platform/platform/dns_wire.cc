#include "platform/dns_wire.h"

#include <fmt/format.h>

namespace quill::platform {
namespace {

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kTypePtr = 12;

std::uint16_t ReadU16(std::span<const std::uint8_t> message, std::size_t at) {
  return static_cast<std::uint16_t>(message[at] << 8 | message[at + 1]);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> message, std::size_t at) {
  return static_cast<std::uint32_t>(ReadU16(message, at)) << 16 | ReadU16(message, at + 2);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void AppendLabelText(std::string& out, std::span<const std::uint8_t> label) {
  for (const std::uint8_t byte : label) {
    if (byte == '.' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= '!' && byte <= '~') {
      out += static_cast<char>(byte);
    } else {
      out += fmt::format("\\{:03d}", byte);
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BuildDnsQuery(std::uint16_t id, std::string_view name,
                                                       std::uint16_t type) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::vector<std::uint8_t> out;
  PutU16(out, id);
  PutU16(out, 0x0100);  // RD
  PutU16(out, 1);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  std::size_t wireLength = 1;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > kDnsMaxLabelLength) return std::nullopt;
    wireLength += label.size() + 1;
    if (wireLength > kDnsMaxNameWireLength) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
    if (name.empty()) return std::nullopt;  // an empty label ("a..b")
  }
  out.push_back(0);
  PutU16(out, type);
  PutU16(out, kClassIn);
  return out;
}

std::optional<std::string> ReadDnsName(std::span<const std::uint8_t> message, std::size_t& offset) {
  std::string text;
  std::size_t at = offset;
  std::optional<std::size_t> end;  // where the caller resumes, fixed at the first pointer
  std::size_t wireLength = 1;
  for (;;) {
    if (at >= message.size()) return std::nullopt;
    const std::uint8_t length = message[at];
    if ((length & 0xC0) == 0xC0) {
      if (at + 1 >= message.size()) return std::nullopt;
      const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | message[at + 1];
      // Only backwards: every jump lands strictly before the last, so the
      // walk ends.
      if (target >= at) return std::nullopt;
      if (!end) end = at + 2;
      at = target;
      continue;
    }
    if ((length & 0xC0) != 0) return std::nullopt;
    if (length == 0) break;
    wireLength += length + 1u;
    if (wireLength > kDnsMaxNameWireLength) return std::nullopt;
    if (at + 1 + length > message.size()) return std::nullopt;
    if (!text.empty()) text += '.';
    AppendLabelText(text, message.subspan(at + 1, length));
    at += 1 + length;
  }
  offset = end ? *end : at + 1;
  return text;
}

std::optional<DnsReply> ParseDnsReply(std::span<const std::uint8_t> message) {
  if (message.size() < kDnsHeaderSize) return std::nullopt;
  DnsReply reply;
  reply.id = ReadU16(message, 0);
  const std::uint16_t flags = ReadU16(message, 2);
  if ((flags & 0x8000) == 0) return std::nullopt;
  reply.truncated = (flags & 0x0200) != 0;
  reply.responseCode = static_cast<std::uint8_t>(flags & 0x000F);
  const std::uint16_t questions = ReadU16(message, 4);
  const std::uint16_t answers = ReadU16(message, 6);
  std::size_t at = kDnsHeaderSize;
  for (std::uint16_t i = 0; i < questions; ++i) {
    auto name = ReadDnsName(message, at);
    if (!name || at + 4 > message.size()) return std::nullopt;
    reply.questionNames.push_back(std::move(*name));
    reply.questionTypes.push_back(ReadU16(message, at));
    at += 4;
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    DnsAnswer answer;
    auto name = ReadDnsName(message, at);
    if (!name || at + 10 > message.size()) return std::nullopt;
    answer.name = std::move(*name);
    answer.type = ReadU16(message, at);
    answer.recordClass = ReadU16(message, at + 2);
    answer.ttl = ReadU32(message, at + 4);
    const std::size_t dataLength = ReadU16(message, at + 8);
    at += 10;
    if (at + dataLength > message.size()) return std::nullopt;
    if (answer.type == kTypePtr) {
      std::size_t nameAt = at;
      auto target = ReadDnsName(message.first(at + dataLength), nameAt);
      if (!target || nameAt != at + dataLength) return std::nullopt;
      answer.ptrName = std::move(*target);
    }
    at += dataLength;
    reply.answers.push_back(std::move(answer));
  }
  return reply;
}

}  // namespace quill::platform
