#include "discovery/private_ipv4_ranges.h"

#include <algorithm>
#include <array>

namespace quill {
namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// IsPrivateIpv4's ranges, ascending, so walking them in order walks any
// range in ascending order.
constexpr std::array<Range, 4> kPrivateRanges = {{
    {0x0A000000u, 0x0AFFFFFFu},  // 10.0.0.0/8
    {0xA9FE0000u, 0xA9FEFFFFu},  // 169.254.0.0/16
    {0xAC100000u, 0xAC1FFFFFu},  // 172.16.0.0/12
    {0xC0A80000u, 0xC0A8FFFFu},  // 192.168.0.0/16
}};

}  // namespace

void ForEachPrivateIpv4(std::uint32_t first, std::uint32_t last, const std::function<bool(std::uint32_t)>& visit) {
  for (const Range& range : kPrivateRanges) {
    const std::uint64_t from = std::max(first, range.first);
    const std::uint64_t to = std::min(last, range.last);
    for (std::uint64_t address = from; address <= to; ++address) {
      if (!visit(static_cast<std::uint32_t>(address))) return;
    }
  }
}

}  // namespace quill
