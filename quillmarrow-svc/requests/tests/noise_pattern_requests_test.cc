// The noise-pattern requests on a running runtime: validation in order
// with nothing written or announced on failure, the builtin patterns'
// protection, switching, and the reply shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/system_clock_now.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/clock.h"
#include "platform/json_object.h"
#include "platform/text.h"
#include "requests/noise_pattern_requests.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;

class NoisePatternRequestsTest : public FirewallRoadTest {
 protected:
  void SetUp() override {
    StartRoad();
    pipe_->TakeAll();
  }
  std::size_t PatternCount() { return runtime_->Database().ListNoisePatterns().size(); }
  std::vector<std::string> Announced() { return pipe_->Take("discards.changed"); }
  std::int64_t BuiltinId(std::string_view key) {
    for (const NoisePattern& p : runtime_->Database().ListNoisePatterns()) {
      if (p.builtinKey == key) return p.id;
    }
    ADD_FAILURE() << key;
    return 0;
  }
};

TEST_F(NoisePatternRequestsTest, AddRefusesInTheOrderOfItsChecksAndWritesNothing) {
  const std::size_t before = PatternCount();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"source":"builtin","label":"x","protocol":17})", "source must be 'user' or 'ai'"},
      {R"({"protocol":17})", "label is required"},
      {R"({"label":"x","direction":-1,"protocol":17})", "direction out of range"},
      {R"({"label":"x","direction":2})", "direction out of range"},
      {R"({"label":"x","zone":5})", "zone out of range"},
      {R"({"label":"x","addressFamily":256})", "addressFamily out of range"},
      {R"({"label":"x","protocol":300})", "protocol out of range"},
      {R"({"label":"x","remotePortMax":70000})", "remotePortMax out of range"},
      {R"({"label":"x","localPortMin":100})", "port range invalid: both bounds required and min <= max"},
      {R"({"label":"x","localPortMin":200,"localPortMax":100})",
       "port range invalid: both bounds required and min <= max"},
      {R"({"label":"x","remoteAddrClass":4})", "remoteAddrClass out of range"},
      {R"({"label":"x","localAddrClass":-1})", "localAddrClass out of range"},
      {R"({"label":"x","direction":0})", "pattern must constrain protocol, a port range, or an address class"},
      {R"({"label":"x","direction":0,"zone":1,"addressFamily":4})",
       "pattern must constrain protocol, a port range, or an address class"},
  };
  for (const auto& [json, text] : cases) {
    const auto [success, message] = Call("noise.add_pattern", json);
    EXPECT_FALSE(success) << json;
    EXPECT_EQ(message, text) << json;
  }
  EXPECT_EQ(PatternCount(), before);
  EXPECT_TRUE(Announced().empty());
}

TEST_F(NoisePatternRequestsTest, AddStoresAUserPatternAndAnnouncesIt) {
  const auto [success, reply] = Call("noise.add_pattern", R"({"label":"Printer \"beacon\"","protocol":17,"remoteAddrClass":2})");
  ASSERT_TRUE(success) << reply;
  const std::int64_t id = std::stoll(reply.substr(6));
  EXPECT_EQ(reply, "{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(Announced(), std::vector<std::string>{"{\"eventCount\":0}"});
  const auto [listed, list] = Call("noise.list_patterns", "{}");
  ASSERT_TRUE(listed);
  EXPECT_THAT(list, HasSubstr("{\"id\":" + std::to_string(id) +
                              ",\"source\":\"user\",\"enabled\":true,\"key\":\"\",\"label\":\"Printer \\\"beacon\\\"\","
                              "\"description\":\"\",\"direction\":-1,\"zone\":-1,\"addressFamily\":-1,\"protocol\":17,"
                              "\"localPortMin\":-1,\"localPortMax\":-1,\"remotePortMin\":-1,\"remotePortMax\":-1,"
                              "\"localAddrClass\":0,\"remoteAddrClass\":2,\"createdAt\":"));
  EXPECT_NO_THROW(platform::JsonObject::Parse(platform::Utf8ToUtf16(list)));
  EXPECT_EQ(list.rfind("{\"patterns\":[", 0), 0u);
}

TEST_F(NoisePatternRequestsTest, ABuiltinPatternCanOnlyBeDisabled) {
  const std::int64_t mdns = BuiltinId("mdns");
  const std::string id = "{\"id\":" + std::to_string(mdns);
  const auto [deleted, text] = Call("noise.delete_pattern", id + "}");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(text, "pattern not found, or builtin patterns can only be disabled");
  EXPECT_TRUE(Announced().empty());

  EXPECT_EQ(Call("noise.set_enabled", id + ",\"enabled\":false}").second, "{\"updated\":1}");
  EXPECT_EQ(Announced(), std::vector<std::string>{"{\"eventCount\":0}"});
  EXPECT_EQ(Call("noise.set_enabled", id + ",\"enabled\":false}").second, "{\"updated\":0}");
  EXPECT_TRUE(Announced().empty());
  // Without "enabled" the pattern is switched on.
  EXPECT_EQ(Call("noise.set_enabled", id + "}").second, "{\"updated\":1}");
  EXPECT_EQ(Call("noise.set_enabled", "{\"id\":999999}").second, "{\"updated\":0}");
  EXPECT_EQ(BuiltinId("mdns"), mdns);
}

TEST_F(NoisePatternRequestsTest, AnAddedPatternCanBeDeletedOnce) {
  const std::string reply = Call("noise.add_pattern", R"({"source":"ai","label":"x","localPortMin":9,"localPortMax":9})").second;
  const std::string id = "{\"id\":" + reply.substr(6);
  Announced();
  EXPECT_EQ(Call("noise.delete_pattern", id).second, "{\"deleted\":1}");
  EXPECT_EQ(Announced(), std::vector<std::string>{"{\"eventCount\":0}"});
  EXPECT_FALSE(Call("noise.delete_pattern", id).first);
  EXPECT_FALSE(Call("noise.delete_pattern", "{}").first);
}

// An inbound mDNS discard from 192.168.1.20 in the last hour, stored as
// classified without a match; its resolution status.
class DiscardsInspectTest : public NoisePatternRequestsTest {
 protected:
  void InsertMdnsDiscard() {
    const std::int64_t time = platform::UnixSecondsToFileTime(SystemClockToUnixSeconds(SystemClockNow()) - 600);
    RunSql("INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, "
           "localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
           "discardModule, discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount, "
           "resolutionStatus) VALUES(" + std::to_string(time) + ", 0, 13, 0, 0, 4, 17, x'c0a80105', x'c0a80114', "
           "5353, 5353, 7, 0, 1, 1, 4, 0, 4, 0, 1, 1, 3);");
  }
  std::string Status() {
    std::string out;
    const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 20000);
    sqlite3_exec(
        db, "SELECT resolutionStatus FROM discardEvents;",
        [](void* target, int, char** values, char**) {
          *static_cast<std::string*>(target) += values[0] != nullptr ? values[0] : "NULL";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }
};

TEST_F(DiscardsInspectTest, ScopeAllClassifiesAgainWhatPendingLeavesAlone) {
  InsertMdnsDiscard();
  const std::string pending = Call("discards.inspect", R"({"scope":"pending"})").second;
  EXPECT_THAT(pending, HasSubstr("\"scannedEvents\":0"));
  EXPECT_EQ(Status(), "3");
  const auto [success, all] = Call("discards.inspect", R"({"scope":"all"})");
  ASSERT_TRUE(success) << all;
  EXPECT_THAT(all, HasSubstr("\"scannedEvents\":1"));
  EXPECT_THAT(all, HasSubstr("\"key\":\"mdns\""));
  EXPECT_EQ(Status(), "1");
  EXPECT_NO_THROW(platform::JsonObject::Parse(platform::Utf8ToUtf16(all)));
}

TEST_F(DiscardsInspectTest, TheWindowIsClamped) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"windowSeconds":10})", "{\"windowSeconds\":300,"},
      {R"({"windowSeconds":999999})", "{\"windowSeconds\":172800,"},
      {"{}", "{\"windowSeconds\":86400,"},
  };
  for (const auto& [json, start] : cases) {
    EXPECT_EQ(Call("discards.inspect", json).second.rfind(start, 0), 0u) << json;
  }
}

TEST(NoiseAddrClassTest, AbsentIsAnyAndOnlyZeroToThreeAreTaken) {
  EXPECT_EQ(ReadNoiseAddrClass("{}", "remoteAddrClass"), -1);
  for (int value = 0; value <= 3; ++value) {
    EXPECT_EQ(ReadNoiseAddrClass("{\"remoteAddrClass\":" + std::to_string(value) + "}", "remoteAddrClass"), value);
  }
  EXPECT_THROW(ReadNoiseAddrClass(R"({"remoteAddrClass":4})", "remoteAddrClass"), std::invalid_argument);
  EXPECT_THROW(ReadNoiseAddrClass(R"({"remoteAddrClass":-2})", "remoteAddrClass"), std::invalid_argument);
}

}  // namespace
}  // namespace quill::testing
