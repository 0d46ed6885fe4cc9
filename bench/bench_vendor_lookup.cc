// LookupOuiVendor over 1,000,000 random hardware addresses, against one
// std::lower_bound per address over the packed MA-L table alone. The lookup
// asks the overrides and, for a universally administered address, MA-S,
// MA-M and MA-L in turn; half of random addresses are locally administered
// and stop after the overrides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "baseline_ratio.h"
#include "common/vendor_registry.h"
#include "common/vendor_registry_table.h"

namespace {

constexpr std::size_t kAddressCount = 1'000'000;
using Address = std::array<std::uint8_t, 6>;

const std::vector<Address>& Addresses() {
  static const std::vector<Address> addresses = [] {
    std::mt19937_64 random(44);
    std::vector<Address> made(kAddressCount);
    for (Address& address : made) {
      const std::uint64_t bits = random();
      for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return made;
  }();
  return addresses;
}

void Finish(benchmark::State& state, std::size_t found) {
  state.counters["lookups_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kAddressCount), benchmark::Counter::kIsRate);
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(kAddressCount);
}

void BM_MaLLowerBound(benchmark::State& state) {
  const std::vector<Address>& addresses = Addresses();
  const std::uint64_t* const begin = quill::kVendorLargeBlocks;
  const std::uint64_t* const end = begin + quill::kVendorLargeBlocksCount;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Address& address : addresses) {
      const std::uint64_t oui = (std::uint64_t{address[0]} << 16) | (address[1] << 8) | address[2];
      const std::uint64_t* it = std::lower_bound(begin, end, oui, [](std::uint64_t entry, std::uint64_t wanted) {
        return (entry >> quill::kVendorOffsetBits) < wanted;
      });
      found += it != end && (*it >> quill::kVendorOffsetBits) == oui;
      benchmark::DoNotOptimize(it);
    }
  }
  Finish(state, found);
}
BENCHMARK(BM_MaLLowerBound)->Unit(benchmark::kMillisecond);

void BM_LookupOuiVendor(benchmark::State& state) {
  const std::vector<Address>& addresses = Addresses();
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Address& address : addresses) {
      const std::string_view vendor = quill::LookupOuiVendor(address.data(), address.size());
      found += !vendor.empty();
      benchmark::DoNotOptimize(vendor);
    }
  }
  Finish(state, found);
}
BENCHMARK(BM_LookupOuiVendor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv, {{"BM_LookupOuiVendor", "BM_MaLLowerBound", "lookups_per_second"}});
}
