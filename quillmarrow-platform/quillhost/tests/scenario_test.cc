#include "quillhost/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quill::host {
namespace {

using ::testing::HasSubstr;

Scenario Parse(std::string_view text) { return ParseScenario(text, "s.json", "/base"); }

std::string ErrorOf(std::string_view text) {
  try {
    Parse(text);
  } catch (const ScenarioError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ScenarioTest, ReadsEverySection) {
  const Scenario scenario = Parse(R"({
    "services": [
      {"name": "quillsvc", "image": "bin/quillsvc", "start": "auto"},
      {"name": "quilldrv", "kind": "kernel", "image": "/lib/quilldrv.so"}
    ],
    "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
    "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe", "user": "alice",
                   "groups": ["S-1-5-32-545"], "package": "S-1-15-2-1"},
                  {"processId": 4, "image": "d:\\s.exe", "user": "S-1-5-18", "service": "Dnscache"}],
    "volumes": [{"letter": "C", "folders": ["ProgramData", "Users\\alice"]}],
    "registry": {"HKLM\\Software\\X": {"N": {"type": "REG_DWORD", "data": 2}}},
    "environment": {"ProgramData": "C:\\ProgramData"},
    "dnsCache": [{"name": "a.test", "data": "10.0.0.1", "type": 1, "status": 0, "timeToLive": 300}],
    "manualClock": true,
    "elevationConsent": true
  })");
  ASSERT_EQ(scenario.services.size(), 2u);
  EXPECT_EQ(scenario.services[0].imagePath, "/base/bin/quillsvc");
  EXPECT_EQ(scenario.services[0].startType, platform::SERVICE_AUTO_START);
  EXPECT_EQ(scenario.services[0].serviceType, platform::SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(scenario.services[1].serviceType, platform::SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(scenario.services[1].startType, platform::SERVICE_DEMAND_START);
  EXPECT_EQ(scenario.users[0].sid, "S-1-5-21-1-2-3-1001");
  ASSERT_EQ(scenario.processes.size(), 2u);
  EXPECT_EQ(scenario.processes[0].image, u"C:\\Apps\\a.exe");
  EXPECT_EQ(scenario.processes[0].userSid, "S-1-5-21-1-2-3-1001") << "a user's name stands for its SID";
  EXPECT_EQ(scenario.processes[0].groupSids, std::vector<std::string>{"S-1-5-32-545"});
  EXPECT_EQ(scenario.processes[0].packageSid, "S-1-15-2-1");
  EXPECT_EQ(scenario.processes[1].userSid, "S-1-5-18");
  EXPECT_TRUE(scenario.processes[1].packageSid.empty());
  EXPECT_TRUE(scenario.processes[0].service.empty());
  EXPECT_EQ(scenario.processes[1].service, u"Dnscache");
  EXPECT_EQ(scenario.volumes[0].folders[1], "Users/alice");
  EXPECT_EQ(scenario.environment.at("ProgramData"), "C:\\ProgramData");
  EXPECT_TRUE(scenario.registry.contains("HKLM\\Software\\X"));
  EXPECT_TRUE(scenario.manualClock);
  EXPECT_TRUE(scenario.elevationConsent);
  ASSERT_EQ(scenario.dnsCache.size(), 1u);
  EXPECT_EQ(scenario.dnsCache[0]["data"], "10.0.0.1");
  EXPECT_EQ(scenario.dnsCache[0]["timeToLive"], 300);
  EXPECT_TRUE(Parse("{}").services.empty());
  EXPECT_FALSE(Parse("{}").manualClock) << "the real clock unless asked";
  EXPECT_FALSE(Parse("{}").elevationConsent) << "the user refuses unless the scenario says otherwise";
}

TEST(ScenarioTest, ReadsHowADriverServiceStarts) {
  const Scenario scenario = Parse(R"({"services": [
      {"name": "d1", "kind": "kernel", "image": "/x"},
      {"name": "d2", "kind": "kernel", "image": "/x", "driverStart": "fail", "exitCode": 1275},
      {"name": "d3", "kind": "kernel", "image": "/x", "driverStart": "stopAfterStart"},
      {"name": "d4", "kind": "kernel", "image": "/x", "driverStart": "hang"}]})");
  ASSERT_EQ(scenario.services.size(), 4u);
  EXPECT_EQ(scenario.services[0].driverStart, platform::DriverStart::Load);
  EXPECT_EQ(scenario.services[1].driverStart, platform::DriverStart::Fail);
  EXPECT_EQ(scenario.services[1].driverExitCode, 1275u);
  EXPECT_EQ(scenario.services[2].driverStart, platform::DriverStart::StopAfterStart);
  EXPECT_EQ(scenario.services[2].driverExitCode, platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(scenario.services[3].driverStart, platform::DriverStart::Hang);
}

TEST(ScenarioTest, OnlyATestMachineTakesIoctlAnswers) {
  const char* driver =
      R"({"name": "quilldrv", "kind": "kernel", "image": "/x", "ioctlAnswers": [{"code": 8, "output": "0200"}]})";
  const std::map<std::uint32_t, std::vector<std::uint8_t>> answers{{8u, {2, 0}}};
  const Scenario test = Parse(std::string(R"({"testMachine": true, "services": [)") + driver + "]}");
  EXPECT_TRUE(test.testMachine);
  EXPECT_EQ(test.ioctlAnswers, answers);
  // The flag follows the services in the text: the order of keys must not matter.
  EXPECT_EQ(Parse(std::string(R"({"services": [)") + driver + R"(], "testMachine": true})").ioctlAnswers, answers);
  EXPECT_FALSE(Parse("{}").testMachine) << "an ordinary machine unless asked";
  for (const char* flag : {"", R"("testMachine": false, )"}) {
    EXPECT_THAT(ErrorOf(std::string("{") + flag + R"("services": [)" + driver + "]}"),
                HasSubstr("services[0].ioctlAnswers: only a test machine"))
        << flag;
  }
}

TEST(ScenarioTest, ErrorsNameTheFileLineColumnAndPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\n  \"services\": [1,]\n}", "s.json:2:18: syntax error"},
      {"", "s.json:1:1: syntax error"},
      {"[]", "s.json:1:1: the document: expected an object"},
      {"{\"servces\": []}", "s.json:1:13: servces: unknown key"},
      {"{\"services\": [\n {\"image\": \"/x\"}]}", "s.json:2:2: services[0]: missing \"name\""},
      {"{\"services\": [{\"name\": \"a\", \"image\": \"/x\"},\n {\"name\": \"A\", \"image\": \"/y\"}]}",
       "s.json:2:11: services[1].name: service defined twice"},
      {"{\"services\": [{\"name\": \"a\", \"image\": \"/x\", \"start\": \"boot\"}]}",
       "s.json:1:53: services[0].start: expected"},
      {"{\"users\": [{\"name\": \"u\", \"sid\": \"S-1-x\"}]}", "users[0].sid: not a SID"},
      {"{\"volumes\": [{\"letter\": \"c\"}]}", "volumes[0].letter: expected one upper-case letter"},
      {"{\"processes\": [{\"processId\": 0, \"image\": \"C:\\\\a.exe\", \"user\": \"S-1-5-18\"}]}",
       "processes[0].processId: expected a process id above 0"},
      {"{\"processes\": [{\"processId\": 5, \"image\": \"a.exe\", \"user\": \"S-1-5-18\"}]}",
       "processes[0].image: expected a drive-letter path"},
      {"{\"processes\": [{\"processId\": 5, \"image\": \"C:\\\\a.exe\", \"user\": \"bob\"}]}",
       "processes[0].user: neither a user"},
      {"{\"processes\": [{\"processId\": 5, \"image\": \"C:\\\\a.exe\", \"user\": \"S-1-5-18\", \"groups\": [1]}]}",
       "processes[0].groups[0]: not a SID"},
      {"{\"processes\": [{\"processId\": 4294967296, \"image\": \"C:\\\\a.exe\", \"user\": \"S-1-5-18\"}]}",
       "processes[0].processId: expected a process id above 0 that fits 32 bits"},
      {"{\"processes\": [{\"processId\": 5, \"image\": \"C:\\\\a.exe\", \"user\": \"S-1-5-18\", \"token\": 1}]}",
       "processes[0].token: unknown key"},
      {"{\"processes\": [{\"processId\": 5, \"image\": \"C:\\\\a.exe\", \"user\": \"S-1-5-18\", \"service\": \"\"}]}",
       "processes[0].service: expected a non-empty text"},
      {"{\"volumes\": [{\"letter\": \"C\", \"folders\": [\"../etc\"]}]}",
       "volumes[0].folders[0]: expected a folder below the drive's root"},
      {"{\"volumes\": [{\"letter\": \"C\", \"folders\": [\"/etc\"]}]}",
       "volumes[0].folders[0]: expected a folder below"},
      {"{\"registry\": {\"HKLM\\\\X\": {\"V\": {\"type\": \"REG_NOPE\", \"data\": 1}}}}",
       "s.json:1:14: registry:"},
      {"{\"environment\": {\"A=B\": \"x\"}}", "environment.A=B: not a variable name"},
      {"{\"environment\": {\"A\": 1}}", "s.json:1:23: environment.A: expected a text"},
      {"{\"a\": 1e99999}", "s.json:1:1: "},
      {"{\"manualClock\": 1}", "s.json:1:17: manualClock: expected true or false"},
      {"{\"elevationConsent\": \"yes\"}", "s.json:1:22: elevationConsent: expected true or false"},
      {"{\"dnsCache\": [{\"name\": \"a\", \"data\": \"b\", \"type\": 1, \"status\": 0, \"ttl\": 1}]}",
       "dnsCache[0].ttl: unknown key"},
      {"{\"dnsCache\": [{\"name\": \"a\", \"data\": \"b\", \"type\": -1, \"status\": 0, \"timeToLive\": 1}]}",
       "dnsCache: expected entries"},
      {"{\"dnsCache\": {}}", "dnsCache: expected a list"},
      {"{\"testMachine\": \"yes\"}", "s.json:1:17: testMachine: expected true or false"},
      {"{\"services\": [{\"name\": \"a\", \"image\": \"/x\", \"driverStart\": \"hang\"}]}",
       "services[0].driverStart: only a kernel service"},
      {"{\"services\": [{\"name\": \"d\", \"kind\": \"kernel\", \"image\": \"/x\", \"driverStart\": \"slow\"}]}",
       "services[0].driverStart: expected"},
      {"{\"services\": [{\"name\": \"d\", \"kind\": \"kernel\", \"image\": \"/x\", \"exitCode\": -1}]}",
       "services[0].exitCode: expected an unsigned 32-bit number"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_THAT(ErrorOf(text), HasSubstr(expected)) << text;
  }
}

// A registry value of `extra` nested lists: the document nests four levels above it.
std::string RegistryValueNested(std::size_t extra) {
  return R"({"registry": {"HKLM\\X": {"V": {"type": "REG_DWORD", "data": )" + std::string(extra, '[') +
         std::string(extra, ']') + "}}}}";
}

TEST(ScenarioTest, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  const std::size_t atLimit = kMaxScenarioNesting - 4;
  EXPECT_THAT(ErrorOf(RegistryValueNested(atLimit)), HasSubstr("s.json:1:14: registry:"))
      << "at the limit the document is read";
  // The error points at the first bracket above the limit.
  const std::size_t firstListColumn = RegistryValueNested(0).find("}}}}") + 1;
  EXPECT_THAT(ErrorOf(RegistryValueNested(atLimit + 1)),
              HasSubstr(fmt::format("s.json:1:{}: nested deeper than 64 levels", firstListColumn + atLimit)));
  EXPECT_THAT(ErrorOf("{\"registry\":\n" + std::string(20000, '[') + std::string(20000, ']') + "}"),
              HasSubstr("s.json:2:64: nested deeper than 64 levels"));
  // Brackets inside texts, escaped quotes included, are no nesting.
  const std::string brackets(200, '[');
  EXPECT_EQ(Parse(R"({"environment": {"A": "\")" + brackets + R"("}})").environment.at("A"), "\"" + brackets);
}

TEST(ScenarioTest, AMissingFileIsAnErrorNamingIt) {
  EXPECT_THROW(LoadScenarioFile("/nonexistent/scenario.json"), ScenarioError);
}

}  // namespace
}  // namespace quill::host
