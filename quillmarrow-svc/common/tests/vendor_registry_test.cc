#include "common/vendor_registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/vendor_registry_table.h"
#include "platform/python_oracle.h"

namespace quill {
namespace {

struct VendorCase {
  std::vector<std::uint8_t> mac;
  std::string_view vendor;
};

std::string Hex(const std::vector<std::uint8_t>& mac) {
  std::string text;
  for (std::uint8_t byte : mac) text += fmt::format("{:02X}:", byte);
  return text;
}

TEST(VendorRegistryTest, OverridesNameVirtualMachinesBeforeTheRegistries) {
  const VendorCase cases[] = {
      {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, "QEMU/KVM (virtual)"},
      {{0x00, 0x15, 0x5D, 0x01, 0x02, 0x03}, "Microsoft Hyper-V"},
      {{0x00, 0x03, 0xFF, 0x01, 0x02, 0x03}, "Microsoft (Virtual)"},
      {{0x00, 0x16, 0x3E, 0x01, 0x02, 0x03}, "Xen"},
      {{0x08, 0x00, 0x27, 0x01, 0x02, 0x03}, "Oracle VirtualBox"},
      {{0x00, 0x00, 0x00, 0x11, 0x22, 0x33}, "XEROX CORPORATION"},
      {{0x00, 0x00, 0x02}, "XEROX CORPORATION"},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(Hex(c.mac));
    EXPECT_EQ(LookupOuiVendor(c.mac.data(), c.mac.size()), c.vendor);
  }
  const std::uint8_t hyperV[] = {0x00, 0x15, 0x5D, 0x01, 0x02, 0x03};
  EXPECT_EQ(LookupIeeeVendor(hyperV, 6), "Microsoft Corporation");
}

TEST(VendorRegistryTest, LocallyAdministeredAddressesNeverReachTheRegistries) {
  // 5A-... and 02-00-00 are locally administered; 00-00-00 without the bit is Xerox's.
  const VendorCase cases[] = {
      {{0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, ""},
      {{0x02, 0x00, 0x00, 0x11, 0x22, 0x33}, ""},
      {{0x52, 0x54, 0x01, 0x12, 0x34, 0x56}, ""},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(Hex(c.mac));
    EXPECT_EQ(LookupOuiVendor(c.mac.data(), c.mac.size()), c.vendor);
  }
}

TEST(VendorRegistryTest, ShortOrMissingAddressesHaveNoVendor) {
  const std::uint8_t xerox[] = {0x00, 0x00, 0x00, 0x11, 0x22, 0x33};
  EXPECT_EQ(LookupOuiVendor(nullptr, 6), "");
  EXPECT_EQ(LookupOuiVendor(xerox, 2), "");
  EXPECT_EQ(LookupOuiVendor(xerox, 0), "");
  EXPECT_EQ(LookupIeeeVendor(nullptr, 6), "");
  EXPECT_EQ(LookupIeeeVendor(xerox, 2), "");
}

TEST(VendorRegistryTest, TheAddressLengthChoosesWhichRegistriesAreAsked) {
  // 70-B3-D5 is the registration authority's own MA-L block, sold on as MA-S
  // blocks (70-B3-D5-F2-F is one); 74-1A-E0-9 is an MA-M block inside another.
  const std::uint8_t smallBlock[] = {0x70, 0xB3, 0xD5, 0xF2, 0xF5, 0xA5};
  EXPECT_EQ(LookupIeeeVendor(smallBlock, 6), "TELEPLATFORMS");
  EXPECT_EQ(LookupIeeeVendor(smallBlock, 5), "TELEPLATFORMS");
  EXPECT_EQ(LookupIeeeVendor(smallBlock, 4), "IEEE Registration Authority");
  EXPECT_EQ(LookupIeeeVendor(smallBlock, 3), "IEEE Registration Authority");
  const std::uint8_t mediumBlock[] = {0x74, 0x1A, 0xE0, 0x95, 0xA5, 0xA5};
  EXPECT_EQ(LookupIeeeVendor(mediumBlock, 6), "Private");
  EXPECT_EQ(LookupIeeeVendor(mediumBlock, 4), "Private");
  EXPECT_EQ(LookupIeeeVendor(mediumBlock, 3), "IEEE Registration Authority");
  // The next MA-S block of the same MA-L block is someone else's or nobody's.
  const std::uint8_t neighbour[] = {0x70, 0xB3, 0xD5, 0xF2, 0xE5, 0xA5};
  EXPECT_NE(LookupIeeeVendor(neighbour, 6), "TELEPLATFORMS");
}

TEST(VendorRegistryTest, PackedTablesAreSortedAndPointInsideThePool) {
  const std::pair<const std::uint64_t*, std::size_t> tables[] = {
      {kVendorLargeBlocks, kVendorLargeBlocksCount},
      {kVendorMediumBlocks, kVendorMediumBlocksCount},
      {kVendorSmallBlocks, kVendorSmallBlocksCount},
  };
  for (const auto& [table, count] : tables) {
    ASSERT_GT(count, 1000u);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        ASSERT_LT(table[i - 1] >> kVendorOffsetBits, table[i] >> kVendorOffsetBits) << i;
      }
      const std::uint64_t offset = table[i] & ((1u << kVendorOffsetBits) - 1);
      ASSERT_LT(offset, kVendorNamesSize) << i;
      ASSERT_TRUE(offset == 0 || kVendorNames[offset - 1] == '\0') << i;
    }
  }
}

// Addresses inside every tenth assigned block of each table and random ones,
// named by python's csv module reading the installed registries (quoted
// names with commas included) and by the packed tables.
TEST(VendorRegistryTest, AddressesMatchAnIndependentReadingOfTheCsvFiles) {
  std::vector<std::string> addresses;
  const std::tuple<const std::uint64_t*, std::size_t, int> tables[] = {
      {kVendorLargeBlocks, kVendorLargeBlocksCount, 24},
      {kVendorMediumBlocks, kVendorMediumBlocksCount, 28},
      {kVendorSmallBlocks, kVendorSmallBlocksCount, 36},
  };
  std::mt19937_64 random(44);
  for (const auto& [table, count, bits] : tables) {
    for (std::size_t i = 0; i < count; i += 10) {
      const std::uint64_t low = random() & ((std::uint64_t{1} << (48 - bits)) - 1);
      addresses.push_back(fmt::format("{:012x}", ((table[i] >> kVendorOffsetBits) << (48 - bits)) | low));
    }
  }
  for (int i = 0; i < 500; ++i) addresses.push_back(fmt::format("{:012x}", random() & 0xFCFFFFFFFFFFull));
  std::vector<std::string> args = {QUILL_IEEE_DATA_DIR};
  args.insert(args.end(), addresses.begin(), addresses.end());

  const std::vector<std::string> lines =
      platform::AskPythonOracle("quillmarrow-svc/common/tests/vendor_registry_oracle.py", args);
  ASSERT_EQ(lines.size(), args.size());
  EXPECT_EQ(lines[0],
            fmt::format("{} {} {}", kVendorSmallBlocksCount, kVendorMediumBlocksCount, kVendorLargeBlocksCount));
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::uint8_t mac[6];
    for (int b = 0; b < 6; ++b) {
      mac[b] = static_cast<std::uint8_t>(std::stoul(addresses[i].substr(2 * b, 2), nullptr, 16));
    }
    const std::string_view found = LookupIeeeVendor(mac, 6);
    if (found != lines[i + 1] && ++mismatches <= 5) {
      ADD_FAILURE() << addresses[i] << ": \"" << found << "\" instead of \"" << lines[i + 1] << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace quill
