// The name-table update: what a node snapshot's names section adds to the
// service's copy, given the known-name count its query was sent with and
// what the copy holds by the time the reply is applied.
#include "traffic/node_name_table.h"

#include <gtest/gtest.h>

#include "traffic/node_snapshot_header.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill {
namespace {

using testing::Bytes;
using testing::NodeSnapshot;
using testing::NodeSnapshotSpec;

// Name i of the driver's table: "nA", "nB", ...
std::u16string Name(std::size_t index) { return {u'n', static_cast<char16_t>(u'A' + index)}; }

std::vector<std::u16string> Names(std::size_t from, std::size_t to) {
  std::vector<std::u16string> names;
  for (std::size_t i = from; i < to; ++i) names.push_back(Name(i));
  return names;
}

struct NameCase {
  const char* name;
  std::size_t cached;         // names 0..cached-1 held when the reply is applied
  std::uint32_t queried;      // knownNameCount of the query
  std::uint32_t driverCount;  // nameCount of the reply
  std::vector<std::u16string> section;
  std::size_t expected;       // names 0..expected-1 held afterwards
};

TEST(NodeNameTableTest, AppendsOnlyTheNamesTheCopyLacks) {
  const std::vector<NameCase> cases = {
      {"first query", 0, 0, 3, Names(0, 3), 3},
      {"five new names", 10, 10, 15, Names(10, 15), 15},
      {"nothing new", 10, 10, 10, {}, 10},
      {"driver reloaded with fewer names", 10, 10, 4, {}, 0},
      {"an overlapping read appended part of the section", 15, 10, 16, Names(10, 16), 16},
      {"an overlapping read appended all of it", 16, 10, 15, Names(10, 15), 16},
      {"the copy was emptied after the query", 0, 10, 15, Names(10, 15), 0},
      {"section longer than the driver's count", 10, 10, 12, Names(10, 15), 12},
      {"section shorter than the driver's count", 10, 10, 15, Names(10, 12), 12},
  };
  for (const NameCase& c : cases) {
    NodeSnapshotSpec spec;
    spec.nameCount = c.driverCount;
    spec.names = c.section;
    const Bytes bytes = NodeSnapshot(spec);
    const auto header = GetNodeSnapshotHeader(bytes);
    ASSERT_TRUE(header) << c.name;
    std::vector<std::u16string> names = Names(0, c.cached);
    UpdateNodeNameTable(bytes, *header, c.queried, names);
    EXPECT_EQ(names, Names(0, c.expected)) << c.name;
  }
}

TEST(NodeNameTableTest, AnEntryRunningPastTheSectionEndsIt) {
  NodeSnapshotSpec spec;
  spec.nameCount = 3;
  spec.names = {u"ab", u"cd", u"ef"};
  Bytes bytes = NodeSnapshot(spec);
  const std::uint32_t second = testing::GetU32(bytes, testing::kNodeNamesOffset) + 6;
  testing::PutU16(bytes, second, 200);  // the second entry claims 200 units
  const auto header = GetNodeSnapshotHeader(bytes);
  ASSERT_TRUE(header);
  std::vector<std::u16string> names;
  UpdateNodeNameTable(bytes, *header, 0, names);
  EXPECT_EQ(names, std::vector<std::u16string>{u"ab"});
}

}  // namespace
}  // namespace quill
