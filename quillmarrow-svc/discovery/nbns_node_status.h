// NetBIOS name service node status (NBSTAT): the 50-byte request for the
// wildcard name and the reader of one answer. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quill {

inline constexpr std::uint16_t kNbnsPort = 137;
inline constexpr std::size_t kNbnsNodeStatusRequestSize = 50;
inline constexpr std::size_t kNbnsMaxDatagram = 576;

// Transaction `id`, one NBSTAT question (type 0x21, class 1) for "*" padded
// with zero bytes in first-level encoding.
std::array<std::uint8_t, kNbnsNodeStatusRequestSize> BuildNbnsNodeStatusRequest(std::uint16_t id);

// The first unique (group bit clear) name of the node status answer whose
// 15 name bytes, trailing spaces removed, are not empty. None for an answer
// under 57 bytes, without such a name, or malformed before one.
std::optional<std::string> ReadNbnsNodeStatusName(std::span<const std::uint8_t> datagram);

}  // namespace quill
