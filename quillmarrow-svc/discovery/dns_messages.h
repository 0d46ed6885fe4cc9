// DNS-format messages of the LLMNR and mDNS probes: reverse-lookup names,
// names in label form, the queries as sent, and the readers of the answers.
// Nothing here opens a socket: every reader takes one received datagram and
// reads only inside it, whatever it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypePtr = 12;
inline constexpr std::uint16_t kDnsTypeTxt = 16;
inline constexpr std::uint16_t kDnsTypeSrv = 33;
inline constexpr std::size_t kDnsHeaderSize = 12;
inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::uint16_t kLlmnrPort = 5355;

// The big-endian 16-bit number at `offset`; the caller has checked that
// both bytes lie inside `bytes`.
inline std::uint16_t ReadDnsUint16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// The reverse-lookup name of the record's address: "d.c.b.a.in-addr.arpa"
// for family 4, 32 nibble labels (last byte first) and "ip6.arpa" for
// family 6; none for any other family.
std::optional<std::string> ReversePointerName(const LocalDeviceDetection& record);

// Appends `name` in label form: each dot-separated part as a length byte and
// its bytes, then a zero byte. An empty name is the zero byte alone; one
// trailing dot adds no empty label. Refuses (false, `buffer` unchanged) a
// label over 63 bytes, an empty label inside the name, or a name whose label
// form passes 255 bytes: a received name echoed into a query then never makes
// a malformed message.
bool AppendDnsName(std::vector<std::uint8_t>& buffer, std::string_view name);

// The labels of the name at `position` of `message`, with `position` moved
// past the name. Compression pointers are followed to at most 8 levels below
// `depth` (a name above depth 8 reads nothing); reading stops at the end of
// the message or at a label that does not fit inside it, and keeps what it read.
std::vector<std::string> ReadDnsName(std::span<const std::uint8_t> message, std::size_t& position,
                                     int depth = 0);

// The labels joined with dots, without a trailing dot.
std::string JoinDnsLabels(const std::vector<std::string>& labels);

// The PTR query: id 0, flags 0, one question for `name` of type 12, class 1.
// None when `name` cannot be written (see AppendDnsName).
std::optional<std::vector<std::uint8_t>> BuildDnsPointerQuery(std::string_view name);

// The unicast mDNS question: id 0, flags 0, one question for `name` of
// `type`, class 0x8001 (unicast response, IN). None when `name` cannot be
// written (see AppendDnsName).
std::optional<std::vector<std::uint8_t>> BuildUnicastMdnsQuestion(std::string_view name,
                                                                  std::uint16_t type);

// One usable fact of an answer: the target name of a PTR or SRV record (never
// empty) or one character-string of a TXT record.
struct DnsAnswerEntry {
  std::uint16_t type = 0;
  std::string text;

  friend bool operator==(const DnsAnswerEntry&, const DnsAnswerEntry&) = default;
};

enum class ReadTxtStrings { No, Yes };

// The PTR and SRV targets (and with ReadTxtStrings::Yes the TXT strings) of
// the answer records of one datagram, in the order they come. Reading stops
// at the first record that does not fit; what came before it is kept. A
// datagram of 11 bytes or less gives nothing.
std::vector<DnsAnswerEntry> ReadDnsAnswerEntries(std::span<const std::uint8_t> datagram,
                                                 ReadTxtStrings txt);

// The record that one answer to the PTR query gives: sender `senderIpv4`
// (network order), the query's `port` and `source`, with a "ptr" or
// "srvTarget" metadata entry per PTR or SRV target. None when the datagram
// names no target.
std::optional<LocalDeviceDetection> ReadPointerQueryAnswer(std::span<const std::uint8_t> datagram,
                                                           const std::array<std::uint8_t, 4>& senderIpv4,
                                                           std::uint16_t port, std::string_view source,
                                                           std::int64_t nowSeconds);

}  // namespace quill
