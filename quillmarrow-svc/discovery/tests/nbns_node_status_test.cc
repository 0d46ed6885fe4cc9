// The node status reader against answers written from RFC 1002's tables,
// well-formed and lying: it gives the first unique name or nothing, and
// never reads outside the datagram (run under ASan from exact-size copies).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/nbns_node_status.h"

namespace quill {
namespace {

struct Entry {
  std::string name;
  bool group = false;
};

// Header (one answer), the owner name as `owner`, type 0x21 class 1, the
// data length `declared` (or the true one), the count, the entries and 46
// bytes of statistics.
std::vector<std::uint8_t> Answer(const std::vector<Entry>& entries, std::vector<std::uint8_t> owner = {},
                                 int declared = -1, int count = -1, std::uint16_t questions = 0) {
  std::vector<std::uint8_t> bytes = {0x51, 0x4D, 0x84, 0, 0, static_cast<std::uint8_t>(questions), 0, 1, 0, 0, 0, 0};
  if (owner.empty()) {
    owner = {0x20, 'C', 'K'};
    owner.insert(owner.end(), 30, 'A');
    owner.push_back(0);
  }
  bytes.insert(bytes.end(), owner.begin(), owner.end());
  std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(count < 0 ? entries.size() : count)};
  for (const Entry& entry : entries) {
    std::string padded = entry.name;
    padded.resize(15, ' ');
    data.insert(data.end(), padded.begin(), padded.end());
    data.insert(data.end(), {0x20, static_cast<std::uint8_t>(entry.group ? 0x84 : 0x04), 0});
  }
  data.insert(data.end(), 46, 0);
  const std::size_t length = declared < 0 ? data.size() : static_cast<std::size_t>(declared);
  bytes.insert(bytes.end(), {0, 0x21, 0, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 8),
                             static_cast<std::uint8_t>(length)});
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::optional<std::string> Read(const std::vector<std::uint8_t>& bytes) {
  // An exact-size copy, so that ASan sees any read past the end.
  const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return ReadNbnsNodeStatusName(std::span<const std::uint8_t>(copy.get(), bytes.size()));
}

TEST(NbnsNodeStatusTest, FirstUniqueNonBlankNameOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> name;
  };
  std::vector<std::uint8_t> truncated = Answer({{"TESTNAS"}});
  truncated.resize(70);
  const std::vector<Case> cases = {
      {"unique", Answer({{"TESTNAS"}}), "TESTNAS"},
      {"group first", Answer({{"QUILLTEST", true}, {"TESTNAS"}}), "TESTNAS"},
      {"groups only", Answer({{"QUILLTEST", true}}), std::nullopt},
      {"blank, then a name", Answer({{""}, {"PRINTER"}}), "PRINTER"},
      {"compressed owner", Answer({{"TESTNAS"}}, {0xC0, 0x0C}), "TESTNAS"},
      {"count past the data", Answer({{"TESTNAS"}}, {}, 1 + 18, 2), std::nullopt},
      {"data length past the datagram", Answer({{"TESTNAS"}}, {}, 400), std::nullopt},
      {"cut inside the record", truncated, std::nullopt},
      {"a question count that lies", Answer({{"TESTNAS"}}, {}, -1, -1, 200), std::nullopt},
      {"an owner name that runs off the end", Answer({}, std::vector<std::uint8_t>(60, 0x3F)), std::nullopt},
      {"under 57 bytes", std::vector<std::uint8_t>(56, 0), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.name) << c.what;
}

TEST(NbnsNodeStatusTest, RequestIsTheWildcardNodeStatusWithTheGivenId) {
  const auto request = BuildNbnsNodeStatusRequest(0xBEEF);
  std::vector<std::uint8_t> expected = {0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
  expected.insert(expected.end(), 30, 'A');
  expected.insert(expected.end(), {0, 0, 0x21, 0, 1});
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()), expected);
}

}  // namespace
}  // namespace quill
