#include "statistics/cnn_identity_sets.h"

#include <algorithm>
#include <tuple>

namespace quill {
namespace {

template <typename Value, typename Less>
void SortUnique(std::vector<Value>& values, Less less) {
  std::sort(values.begin(), values.end(), less);
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

std::vector<std::int64_t> SortedPositiveIds(const CnnIdentityAccumulator& accumulator) {
  std::vector<std::int64_t> ids;
  for (const auto& [key, totals] : accumulator.Groups()) {
    if (key.appIdentityId > 0) ids.push_back(key.appIdentityId);
  }
  SortUnique(ids, std::less<>());
  return ids;
}

std::vector<std::u16string> SortedNonEmptyStrings(const CnnIdentityAccumulator& accumulator) {
  std::vector<std::u16string> sids;
  for (const auto& [key, totals] : accumulator.Groups()) {
    if (!key.userSid.empty()) sids.push_back(key.userSid);
  }
  // char16_t compares as an unsigned code unit, which is the ordinal order.
  SortUnique(sids, std::less<>());
  return sids;
}

std::vector<IpAddressKey> CollectReportRemoteAddresses(const CnnIdentityAccumulator& accumulator) {
  std::vector<IpAddressKey> addresses;
  for (const auto& [key, totals] : accumulator.Groups()) addresses.push_back({key.family, key.remoteAddress});
  // std::array of unsigned bytes compares lexicographically as unsigned.
  SortUnique(addresses, [](const IpAddressKey& a, const IpAddressKey& b) {
    return std::tie(a.addressFamily, a.address) < std::tie(b.addressFamily, b.address);
  });
  return addresses;
}

}  // namespace quill
