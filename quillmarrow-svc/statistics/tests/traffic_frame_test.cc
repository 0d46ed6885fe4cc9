#include "statistics/traffic_frame.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "common/tests/le_bytes.h"

namespace quill::testing {
namespace {

// Fields as (value, size in bytes), laid out little-endian one after another.
Bytes Fields(std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  Bytes bytes;
  for (const auto& [value, size] : fields) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

constexpr std::uint64_t kMagic = 0x564F4D51;  // "QMOV"

TEST(TrafficFrame, TwoSecondsWithRatesAreLaidOutByteForByte) {
  ChartWindow window{true, true, 2, 1767269100, {1, 2, 3, 4, 5, 6, 0xFFFFFFFFFFFFFFFF, 8}};
  const Bytes expected = Fields({{kMagic, 4}, {1, 4}, {80, 2}, {4, 2}, {144, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4},
                                 {1767269100123, 8}, {1767269100, 8}, {10, 8}, {20, 8}, {30, 8}, {40, 8},
                                 {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {0xFFFFFFFFFFFFFFFF, 8}, {8, 8}});
  EXPECT_EQ(WriteTrafficFrame(window, 1767269100123, {10, 20, 30, 40}), expected);
}

TEST(TrafficFrame, AWindowThatIsNotValidCarriesNoSamplesAndNoFirstSecond) {
  const ChartWindow stale{false, true, 1, 1767269100, {1, 2, 3, 4}};
  const Bytes expected = Fields({{kMagic, 4}, {1, 4}, {80, 2}, {4, 2}, {80, 4}, {0, 4}, {0, 4}, {1, 4}, {0, 4},
                                 {5, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}});
  EXPECT_EQ(WriteTrafficFrame(stale, 5, {}), expected);
}

TEST(TrafficFrame, AValidEmptyWindowHasItsFlagsAndNoFirstSecond) {
  const Bytes frame = WriteTrafficFrame({true, false, 0, 1767269100, {}}, 5, {});
  ASSERT_EQ(frame.size(), 80u);
  EXPECT_EQ(GetU32(frame, 16), 1u);
  EXPECT_EQ(GetU32(frame, 40), 0u);
}

}  // namespace
}  // namespace quill::testing
