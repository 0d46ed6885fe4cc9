// The vendor of a hardware (MAC) address, from the IEEE registration
// authority's assignment lists compiled into the program, with a few
// virtual-machine prefixes named before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quill {

// The vendor of the first `length` bytes at `mac`; empty when unknown, when
// `mac` is null or `length` is 2 or less. A locally administered address
// (0x02 in the first byte) only matches the locally administered overrides
// (QEMU/KVM). The text lives as long as the program. Never allocates; any
// thread.
std::string_view LookupOuiVendor(const std::uint8_t* mac, std::size_t length);

// The registries alone, most specific first: MA-S (36-bit prefix, when
// `length` >= 5), MA-M (28 bits, `length` >= 4), then MA-L (the OUI). Empty
// when none holds the address or `length` is below 3.
std::string_view LookupIeeeVendor(const std::uint8_t* mac, std::size_t length);

}  // namespace quill
