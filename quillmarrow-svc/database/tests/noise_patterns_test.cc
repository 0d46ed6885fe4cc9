// Noise rules and the noise inspection: the matcher's fields and address
// classes, which discards a rule change reopens, and what an inspection
// classifies, stores and counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/discard_test_support.h"
#include "security/noise_match.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using testing::Discard;
using testing::StoredDiscard;

NoisePattern RuleOn(std::int32_t protocol, std::int32_t localPort) {
  NoisePattern rule;
  rule.id = 1;
  rule.source = "user";
  rule.label = "rule";
  rule.protocol = protocol;
  rule.localPortMin = localPort;
  rule.localPortMax = localPort;
  return rule;
}

TEST(NoiseMatchTest, EveryConstrainedFieldMustMatch) {
  const std::vector<std::uint8_t> host = {192, 168, 1, 20};
  NoiseEventFields event;
  event.direction = 0;
  event.zone = 0;
  event.addressFamily = 4;
  event.protocol = 17;
  event.localAddr = host;
  event.remoteAddr = host;
  event.localPort = 5353;
  event.remotePort = 40000;

  struct Case {
    const char* name;
    std::function<void(NoisePattern&)> change;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"protocol and port", [](NoisePattern&) {}, true},
      {"other protocol", [](NoisePattern& r) { r.protocol = 6; }, false},
      {"port outside the range", [](NoisePattern& r) { r.localPortMin = r.localPortMax = 5355; }, false},
      {"remote range includes the port", [](NoisePattern& r) { r.remotePortMin = 32768, r.remotePortMax = 65535; },
       true},
      {"direction", [](NoisePattern& r) { r.direction = 1; }, false},
      {"zone", [](NoisePattern& r) { r.zone = 1; }, false},
      {"family", [](NoisePattern& r) { r.addressFamily = 6; }, false},
      {"a class the address lacks", [](NoisePattern& r) { r.remoteAddrClass = 1; }, false},
      {"disabled", [](NoisePattern& r) { r.enabled = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoisePattern rule = RuleOn(17, 5353);
    c.change(rule);
    EXPECT_EQ(MatchNoisePattern({rule}, event) != nullptr, c.matches);
  }
}

TEST(NoiseMatchTest, AddressClassesFollowTheirOrder) {
  struct Case {
    std::int32_t family;
    std::vector<std::uint8_t> address;
    std::int32_t addressClass;
  };
  std::vector<std::uint8_t> v6Multicast(16, 0), v6LinkLocal(16, 0), v6Global(16, 0);
  v6Multicast[0] = 0xff;
  v6LinkLocal[0] = 0xfe, v6LinkLocal[1] = 0xbf;
  v6Global[0] = 0x20;
  const std::vector<Case> cases = {
      {4, {224, 0, 0, 255}, 1},     {4, {239, 255, 255, 250}, 1}, {4, {169, 254, 1, 255}, 3},
      {4, {192, 168, 1, 255}, 2},   {4, {192, 168, 1, 20}, 0},    {4, {224, 0, 0}, 0},
      {6, v6Multicast, 1},          {6, v6LinkLocal, 3},          {6, v6Global, 0},
      {6, {255, 2, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoiseAddressClass(c.family, c.address), c.addressClass) << int(c.address[0]);
  }
}

TEST(NoiseMatchTest, TheFirstRuleInListOrderWins) {
  NoisePattern first = RuleOn(17, -1);
  NoisePattern second = RuleOn(17, 5353);
  second.id = 2;
  NoiseEventFields event;
  event.protocol = 17;
  event.localPort = 5353;
  EXPECT_EQ(MatchNoisePattern({first, second}, event)->id, 1);
  EXPECT_EQ(MatchNoisePattern({}, event), nullptr);
}

class NoisePatternsTest : public testing::DiscardStoreTest {};

TEST_F(NoisePatternsTest, AnAddedRuleIsEnabledListedAndReopensEveryUnmatchedEvent) {
  InsertDiscards({Discard().Status(3), Discard().Ago(900'000).Status(3), Discard().Status(1, 6)});
  NoisePattern rule = RuleOn(6, 8080);
  rule.remoteAddrClass = 2;
  const std::int64_t id = db_.InsertNoisePattern(rule);
  EXPECT_GT(id, 16);
  EXPECT_EQ(Resolutions(), "1|0|\n2|0|\n3|1|6\n");
  EXPECT_EQ(Sql("SELECT source, enabled, builtinKey IS NULL, protocol, localPortMin, remotePortMin IS NULL, "
                "localAddrClass IS NULL, remoteAddrClass FROM noisePatterns WHERE id = " +
                std::to_string(id) + ";"),
            "user|1|1|6|8080|1|1|2\n");
  const std::vector<NoisePattern> listed = db_.ListNoisePatterns();
  ASSERT_EQ(listed.size(), 17u);
  EXPECT_EQ(listed.back().remoteAddrClass, 2);
  EXPECT_EQ(listed.back().remotePortMin, -1);
  EXPECT_EQ(db_.NoisePatternSnapshot()->back().id, id);
}

TEST_F(NoisePatternsTest, DisablingReopensExactlyTheRuleEventsAndEnablingTheUnmatched) {
  const std::int64_t mdns = BuiltinId("mdns");
  const std::int64_t llmnr = BuiltinId("llmnr");
  InsertDiscards({Discard().Status(1, mdns), Discard().Status(1, llmnr), Discard().Status(3)});
  EXPECT_FALSE(db_.SetNoisePatternEnabled(mdns, true));  // already enabled: nothing reopens
  EXPECT_EQ(Resolutions(), "1|1|" + std::to_string(mdns) + "\n2|1|" + std::to_string(llmnr) + "\n3|3|\n");

  EXPECT_TRUE(db_.SetNoisePatternEnabled(mdns, false));
  EXPECT_EQ(Resolutions(), "1|0|\n2|1|" + std::to_string(llmnr) + "\n3|3|\n");
  EXPECT_EQ(db_.NoisePatternSnapshot()->size(), 15u);

  EXPECT_TRUE(db_.SetNoisePatternEnabled(mdns, true));
  EXPECT_EQ(Resolutions(), "1|0|\n2|1|" + std::to_string(llmnr) + "\n3|0|\n");
  EXPECT_EQ(db_.NoisePatternSnapshot()->size(), 16u);
  EXPECT_FALSE(db_.SetNoisePatternEnabled(0, false));
}

TEST_F(NoisePatternsTest, OnlyAddedRulesCanBeDeleted) {
  const std::int64_t mdns = BuiltinId("mdns");
  const std::int64_t added = db_.InsertNoisePattern(RuleOn(6, 8080));
  InsertDiscards({Discard().Status(1, mdns), Discard().Status(1, added)});
  EXPECT_FALSE(db_.DeleteNoisePattern(mdns));
  EXPECT_FALSE(db_.DeleteNoisePattern(-1));
  EXPECT_TRUE(db_.DeleteNoisePattern(added));
  EXPECT_FALSE(db_.DeleteNoisePattern(added));
  EXPECT_EQ(Resolutions(), "1|1|" + std::to_string(mdns) + "\n2|0|\n");
  EXPECT_EQ(db_.ListNoisePatterns().size(), 16u);
}

TEST_F(NoisePatternsTest, AnInspectionClassifiesPendingEventsAndCountsTheWindow) {
  const std::int64_t mdns = BuiltinId("mdns");
  InsertDiscards({
      Discard().Ago(10).Packets(3),                             // mDNS: noise
      Discard().Ago(20).Ports(6, 445, 50000),                   // unmatched
      Discard().Ago(30).Ports(6, 22, 5353).Packets(0).Status(2),  // suspicious, kept
      Discard().Ago(400).Packets(5),                            // outside the 300 s window
  });
  const NoiseInspectionReport report = db_.InspectDiscardNoise(10, false, std::nullopt);
  EXPECT_EQ(report.scannedEvents, 2);
  EXPECT_EQ(Resolutions(), "1|1|" + std::to_string(mdns) + "\n2|3|\n3|2|\n4|0|\n");
  EXPECT_EQ(Sql("SELECT resolutionSource, resolvedAt FROM discardEvents WHERE id = 1;"),
            "1|" + std::to_string(kNow) + "\n");
  EXPECT_EQ(report.windowEvents, 3);
  EXPECT_EQ(report.totalPackets, 5);
  EXPECT_EQ(report.pendingEvents, 0);
  EXPECT_EQ(report.suspiciousPackets, 1);
  EXPECT_EQ(report.noisePackets, 3);
  ASSERT_EQ(report.patterns.size(), 1u);
  EXPECT_EQ(report.patterns[0].builtinKey, "mdns");
  EXPECT_EQ(report.patterns[0].label, "mDNS / Bonjour");
  EXPECT_EQ(report.patterns[0].lastSeen, kNow - 10);

  // With every status included the suspicious verdict is overwritten.
  EXPECT_EQ(db_.InspectDiscardNoise(10, true, std::nullopt).scannedEvents, 3);
  EXPECT_EQ(Sql("SELECT resolutionStatus FROM discardEvents WHERE id = 3;"), "3\n");
}

TEST_F(NoisePatternsTest, TheWindowIsClampedToItsBounds) {
  InsertDiscards({Discard().Ago(172'000), Discard().Ago(173'000)});
  EXPECT_EQ(db_.InspectDiscardNoise(3 * 86400, false, std::nullopt).windowEvents, 1);
  EXPECT_EQ(db_.InspectDiscardNoise(10, false, std::nullopt).windowEvents, 0);
}

TEST_F(NoisePatternsTest, AnAddressFilterCountsThatAddressOnly) {
  InsertDiscards({Discard().From("c0a80114", 7), Discard().From("c0a80114", 9), Discard().From("c0a80115", 7)});
  DiscardAddressFilter filter;
  filter.addressFamily = 4;
  filter.address = {192, 168, 1, 20};
  filter.length = 4;
  NoiseInspectionReport report = db_.InspectDiscardNoise(300, false, filter);
  EXPECT_EQ(report.scannedEvents, 2);
  EXPECT_EQ(report.windowEvents, 2);
  EXPECT_EQ(report.patterns.at(0).events, 2);
  filter.interfaceIndex = 9;
  report = db_.InspectDiscardNoise(300, true, filter);
  EXPECT_EQ(report.windowEvents, 1);
  EXPECT_EQ(Resolutions(), "1|1|" + std::to_string(BuiltinId("mdns")) + "\n2|1|" +
                               std::to_string(BuiltinId("mdns")) + "\n3|0|\n");
}

TEST_F(NoisePatternsTest, InspectionRaisesOnADamagedTable) {
  InsertDiscards(std::vector<StoredDiscard>(200));
  CorruptTable("discardEvents");
  EXPECT_THAT(testing::ErrorOf([&] { db_.InspectDiscardNoise(300, false, std::nullopt); }),
              ::testing::HasSubstr("noise-inspection"));
}

TEST_F(NoisePatternsTest, AClosedDatabaseChangesNothing) {
  db_.Close();
  EXPECT_TRUE(db_.ListNoisePatterns().empty());
  EXPECT_EQ(db_.InsertNoisePattern(RuleOn(6, 1)), 0);
  EXPECT_FALSE(db_.SetNoisePatternEnabled(1, false));
  EXPECT_EQ(db_.InspectDiscardNoise(300, false, std::nullopt).windowEvents, 0);
}

}  // namespace
}  // namespace quill
