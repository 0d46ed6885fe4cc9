#include "statistics/cnn_identity_accumulator.h"

#include <type_traits>
#include <utility>

#include "statistics/saturating_sum.h"

namespace quill {
namespace {

class Fnv1aStream {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 1099511628211ull;
    }
  }
  template <typename Integer>
  void LittleEndian(Integer value) {
    const auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
      const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
      Bytes(&byte, 1);
    }
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

CnnIdentityGroupKey KeyOf(const CnnStatsRowView& row) {
  return CnnIdentityGroupKey{row.appIdentityId,
                             std::u16string(row.userSid),
                             row.direction,
                             row.zone,
                             row.kind,
                             row.family,
                             row.protocol,
                             row.localAddress,
                             row.remoteAddress,
                             row.direction != 0 ? row.remotePort : row.localPort};
}

}  // namespace

std::size_t CnnIdentityGroupKeyHash::operator()(const CnnIdentityGroupKey& key) const noexcept {
  Fnv1aStream stream;
  stream.LittleEndian(key.appIdentityId);
  for (const char16_t unit : key.userSid) stream.LittleEndian(static_cast<std::uint16_t>(unit));
  for (const std::int32_t field : {key.direction, key.zone, key.kind, key.family, key.protocol, key.servicePort}) {
    stream.LittleEndian(field);
  }
  stream.Bytes(key.localAddress.data(), key.localAddress.size());
  stream.Bytes(key.remoteAddress.data(), key.remoteAddress.size());
  return static_cast<std::size_t>(stream.Value());
}

void CnnIdentityAccumulator::Add(const CnnStatsRowView& row) {
  // Rows without traffic are dropped before the key is built.
  if ((row.inboundBytes == 0 && row.outboundBytes == 0) || !filter_.Matches(row)) return;
  CnnIdentityGroupTotals& totals = groups_[KeyOf(row)];
  totals.inboundBytes = SaturatingAdd(totals.inboundBytes, row.inboundBytes);
  totals.outboundBytes = SaturatingAdd(totals.outboundBytes, row.outboundBytes);
  if (row.flowId > 0) {
    totals.flowIds.insert(row.flowId);
  } else {
    ++totals.rowsWithoutFlowId;
  }
}

CnnIdentityGroups CnnIdentityAccumulator::TakeGroups() { return std::exchange(groups_, {}); }

}  // namespace quill
