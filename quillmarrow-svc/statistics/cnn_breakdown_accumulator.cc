#include "statistics/cnn_breakdown_accumulator.h"

#include <bit>
#include <span>

#include "common/fnv1a.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

void AddTo(BreakdownByteSums& sums, const CnnStatsRowView& row) {
  sums.receivedBytes = SaturatingAdd(sums.receivedBytes, row.inboundBytes);
  sums.sentBytes = SaturatingAdd(sums.sentBytes, row.outboundBytes);
}

}  // namespace

std::size_t ProtocolPortKeyHash::operator()(const ProtocolPortKey& key) const noexcept {
  return Fnv1aIdHash{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.protocol)) << 32) |
                       static_cast<std::uint32_t>(key.port));
}

std::size_t UserSidHash::operator()(const std::u16string& sid) const noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(sid.data());
  static_assert(std::endian::native == std::endian::little, "the hash reads code units low byte first");
  return static_cast<std::size_t>(Fnv1a64(std::span<const std::uint8_t>(bytes, sid.size() * sizeof(char16_t))));
}

void AccumulateCnnRow(CnnBreakdownAccumulator& accumulator, const CnnStatsRowView& row) {
  if (row.inboundBytes == 0 && row.outboundBytes == 0) return;
  AddTo(accumulator.remoteIps[IpAddressKey{row.family, row.remoteAddress}], row);
  if (row.direction == 1) AddTo(accumulator.remotePorts[ProtocolPortKey{row.protocol, row.remotePort}], row);
  if (row.direction == 0) AddTo(accumulator.localPorts[ProtocolPortKey{row.protocol, row.localPort}], row);
  AddTo(accumulator.protocols[row.protocol], row);
  AddTo(accumulator.users[std::u16string(row.userSid)], row);
}

}  // namespace quill
