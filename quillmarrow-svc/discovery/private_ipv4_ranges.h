// Walks of the private IPv4 ranges the wide sweep may probe (those of
// IsPrivateIpv4, common/reply_format.h). Host byte order.
#pragma once

#include <cstdint>
#include <functional>

namespace quill {

// Calls `visit` with every private address from `first` to `last`
// inclusive, ascending, until it returns false. Only the parts of the
// range inside the four ranges are walked, so a /1 costs no more than the
// private addresses it holds.
void ForEachPrivateIpv4(std::uint32_t first, std::uint32_t last, const std::function<bool(std::uint32_t)>& visit);

}  // namespace quill
