// The sorted, duplicate-free sets of an accumulator's groups whose names a
// report looks up: identity ids, user SIDs and remote addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ip_address_key.h"
#include "statistics/cnn_identity_accumulator.h"

namespace quill {

// The identity ids above 0, ascending.
std::vector<std::int64_t> SortedPositiveIds(const CnnIdentityAccumulator& accumulator);

// The non-empty user SIDs in code-unit order.
std::vector<std::u16string> SortedNonEmptyStrings(const CnnIdentityAccumulator& accumulator);

// The remote addresses (with the groups' family) by family, then by the
// address bytes compared unsigned.
std::vector<IpAddressKey> CollectReportRemoteAddresses(const CnnIdentityAccumulator& accumulator);

}  // namespace quill
