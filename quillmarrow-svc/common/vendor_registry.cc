#include "common/vendor_registry.h"

#include <algorithm>
#include <span>

#include "common/vendor_registry_table.h"

namespace quill {
namespace {

struct VendorOverride {
  std::uint32_t oui;
  std::string_view name;
};

// Virtual machines' adapters carry the hypervisor maker's OUI, whose
// registry name would say nothing about them.
constexpr VendorOverride kUniversalOverrides[] = {
    {0x0003FF, "Microsoft (Virtual)"},
    {0x00155D, "Microsoft Hyper-V"},
    {0x00163E, "Xen"},
    {0x080027, "Oracle VirtualBox"},
};
constexpr VendorOverride kLocalOverrides[] = {
    {0x525400, "QEMU/KVM (virtual)"},
};

constexpr bool SortedByOui(std::span<const VendorOverride> table) {
  return std::is_sorted(table.begin(), table.end(),
                        [](const VendorOverride& a, const VendorOverride& b) { return a.oui < b.oui; });
}
static_assert(SortedByOui(kUniversalOverrides) && SortedByOui(kLocalOverrides), "overrides are binary-searched");

constexpr std::uint8_t kLocallyAdministered = 0x02;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kVendorOffsetBits) - 1;

std::string_view FindOverride(std::span<const VendorOverride> table, std::uint32_t oui) {
  const auto it =
      std::lower_bound(table.begin(), table.end(), oui,
                       [](const VendorOverride& entry, std::uint32_t wanted) { return entry.oui < wanted; });
  return it != table.end() && it->oui == oui ? it->name : std::string_view();
}

std::string_view FindRegistryName(std::span<const std::uint64_t> table, std::uint64_t prefix) {
  const auto it = std::lower_bound(table.begin(), table.end(), prefix, [](std::uint64_t entry, std::uint64_t wanted) {
    return (entry >> kVendorOffsetBits) < wanted;
  });
  if (it == table.end() || (*it >> kVendorOffsetBits) != prefix) return {};
  return std::string_view(kVendorNames + (*it & kOffsetMask));
}

// The first `bits` bits of the address, as a number.
std::uint64_t LeadingBits(const std::uint8_t* mac, int bits) {
  std::uint64_t value = 0;
  const int bytes = (bits + 7) / 8;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | mac[i];
  return value >> (bytes * 8 - bits);
}

}  // namespace

std::string_view LookupIeeeVendor(const std::uint8_t* mac, std::size_t length) {
  if (mac == nullptr || length < 3) return {};
  if (length >= 5) {
    const std::string_view name =
        FindRegistryName(std::span(kVendorSmallBlocks, kVendorSmallBlocksCount), LeadingBits(mac, 36));
    if (!name.empty()) return name;
  }
  if (length >= 4) {
    const std::string_view name =
        FindRegistryName(std::span(kVendorMediumBlocks, kVendorMediumBlocksCount), LeadingBits(mac, 28));
    if (!name.empty()) return name;
  }
  return FindRegistryName(std::span(kVendorLargeBlocks, kVendorLargeBlocksCount), LeadingBits(mac, 24));
}

std::string_view LookupOuiVendor(const std::uint8_t* mac, std::size_t length) {
  if (mac == nullptr || length <= 2) return {};
  const auto oui = static_cast<std::uint32_t>(LeadingBits(mac, 24));
  if ((mac[0] & kLocallyAdministered) != 0) return FindOverride(kLocalOverrides, oui);
  const std::string_view name = FindOverride(kUniversalOverrides, oui);
  return name.empty() ? LookupIeeeVendor(mac, length) : name;
}

}  // namespace quill
