#pragma once

// Interface names and local addresses from the system's adapter table, read
// afresh on every call (no cache, no state); any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The friendly name (UTF-8) of the first adapter whose IPv4 or IPv6 interface
// index is `index`. Empty for index 0, no match, a nameless adapter or an
// unreadable table.
std::string InterfaceNameByIndex(std::uint32_t index);

// Every non-zero interface index of a named adapter mapped to its friendly
// name; an index keeps the first adapter that claims it. Empty when the table
// cannot be read.
std::map<std::uint32_t, std::string> InterfaceNamesByIndex();

struct LocalAddress {
  std::uint32_t interfaceIndex = 0;
  std::uint32_t family = 0;  // 4 or 6
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes

  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

// Every unicast address of every adapter with its interface index, without
// duplicates, in no particular order. Nothing (rather than an empty list,
// which is a machine without addresses) when the table cannot be read.
std::optional<std::vector<LocalAddress>> CollectLocalAddresses();

}  // namespace quill
