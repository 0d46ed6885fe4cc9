// DNS messages (RFC 1035) as the stand-in's resolver writes queries and reads
// replies. Every reply comes from the network and is read as hostile: the
// readers check each length against the message, follow a compression
// pointer only backwards (so a loop cannot form), and refuse names whose wire
// form exceeds 255 bytes or that hold a label above 63 bytes. Pure
// computation; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::platform {

inline constexpr std::size_t kDnsHeaderSize = 12;
inline constexpr std::size_t kDnsMaxNameWireLength = 255;
inline constexpr std::size_t kDnsMaxLabelLength = 63;

// A standard recursive query (RD set) of one question of class IN. `name`
// is dotted ASCII without escapes; a trailing dot is allowed. Nothing when a
// label is empty or above 63 bytes or the name's wire form above 255.
std::optional<std::vector<std::uint8_t>> BuildDnsQuery(std::uint16_t id, std::string_view name,
                                                       std::uint16_t type);

// The name at `offset` in presentation form: labels joined by '.', without a
// trailing dot ("" for the root). A byte outside '!'..'~' is written as
// \DDD (three decimal digits), and '.' and '\' inside a label as "\." and
// "\\", so the text is always printable ASCII. On success `offset` moves past
// the name's bytes at that place (a pointer counts two). Nothing for a name
// that runs past the message, a pointer that does not point backwards, a
// reserved label type, a label above 63 bytes or a wire form above 255 bytes.
std::optional<std::string> ReadDnsName(std::span<const std::uint8_t> message, std::size_t& offset);

struct DnsAnswer {
  std::string name;  // presentation form, as ReadDnsName gives it
  std::uint16_t type = 0;
  std::uint16_t recordClass = 0;
  std::uint32_t ttl = 0;
  std::string ptrName;  // the PTR target; empty for other types
};

struct DnsReply {
  std::uint16_t id = 0;
  std::uint8_t responseCode = 0;  // RCODE
  bool truncated = false;         // TC
  std::vector<std::string> questionNames;
  std::vector<std::uint16_t> questionTypes;
  std::vector<DnsAnswer> answers;
};

// Header, questions and answers of a reply (QR set); authority and
// additional sections are not read. Nothing when anything in the questions
// or answers is malformed, a PTR's data is not exactly one name, or the
// message is not a reply.
std::optional<DnsReply> ParseDnsReply(std::span<const std::uint8_t> message);

}  // namespace quill::platform
