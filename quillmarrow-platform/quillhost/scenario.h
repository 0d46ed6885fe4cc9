// The scenario file quillhost loads: the simulated machine's services, users,
// volumes, registry values and the environment of its service processes.
//
//   {
//     "services": [
//       {"name": "quillsvc", "kind": "own-process", "image": "/path/quillsvc",
//        "start": "demand"},           // "auto", "demand" or "disabled"
//       {"name": "quilldrv", "kind": "kernel", "image": "quilldrv.sys",
//        "driverStart": "load",        // "load", "fail", "stopAfterStart", "hang"
//        "exitCode": 31,               // of "fail" and "stopAfterStart"
//        "ioctlAnswers": [{"code": 2147508272, "output": "02000000"}]}
//     ],
//     "users": [{"name": "alice", "sid": "S-1-5-21-1-2-3-1001"}],
//     "processes": [{"processId": 4100, "image": "C:\\Apps\\a.exe",  // quillhost/process_record.h
//                    "user": "alice",          // a user's name or a SID
//                    "groups": ["S-1-5-32-545"], "restricted": [],
//                    "package": "S-1-15-2-1", // optional: an app container
//                    "service": "Dnscache"}],  // optional: the service it hosts
//     "volumes": [{"letter": "C", "folders": ["ProgramData"]}],
//     "registry": { <the registry file format of platform/registry.h> },
//     "environment": {"ProgramData": "C:\\ProgramData"},
//     "localNetwork": {"devices": [ <platform/local_network.h records,
//                      host_protocol.md "Local network"> ]},
//     "routes": [ <route rows, host_protocol.md "Routes and neighbours"> ],
//     "neighbors": [ <neighbour rows, the same> ],
//     "manualClock": true,              // optional: time moves by advanceClock only
//     "testMachine": true,              // optional: allows the test-only settings
//     "elevationConsent": true          // optional: the user consents to runAs
//   }
//
// A kernel service's image is the driver's shared object (an image the
// scenario's folder does not hold is taken from the drivers folder beside
// quillhost); "driverStart" says how a start goes (see
// platform::DriverStart): "load" (the default) loads it and runs DriverEntry,
// "fail" refuses the start with "exitCode", "stopAfterStart" accepts it and
// then stops with "exitCode", "hang" leaves it START_PENDING. A missing
// driver service is one the scenario does not list. "exitCode" defaults to
// 31 (ERROR_GEN_FAILURE). "ioctlAnswers" plays another build of the
// driver: the device answers those control codes with those bytes itself;
// only a test machine ("testMachine": true) accepts them. A test machine also
// answers quillhost's test ops; any other machine refuses them.
//
// Every section is optional; unknown keys are errors, so that a misspelt
// key does not pass unnoticed. A relative image path is taken from the
// scenario file's folder. Brackets nest at most kMaxScenarioNesting deep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/local_network.h"
#include "platform/service_manager_model.h"

namespace quill::host {

struct ScenarioUser {
  std::string name;
  std::string sid;
};

// A process of the machine's table (quillhost/process_table.h): not a real
// process, only what its connections' classifies carry and what the
// machine's programs enumerate.
struct ScenarioProcess {
  std::uint64_t processId = 0;
  std::u16string image;  // drive-letter path, C:\...
  std::string userSid;   // the user's SID (a name is resolved through "users")
  std::vector<std::string> groupSids;
  std::vector<std::string> restrictedSids;
  std::string packageSid;  // empty outside an app container
  // The service it hosts, as a shared process hosts one: its sockets'
  // owner module carries this name; empty for none.
  std::u16string service{};
};

struct ScenarioVolume {
  char letter = 'C';
  std::vector<std::string> folders;  // created below the drive's root
};

struct Scenario {
  std::vector<platform::ServiceDefinition> services;
  std::vector<ScenarioUser> users;
  std::vector<ScenarioProcess> processes;
  std::vector<ScenarioVolume> volumes;
  nlohmann::json registry = nlohmann::json::object();
  std::map<std::string, std::string> environment;
  // The DNS client cache to start with, as platform::DnsCacheToJson gives
  // it: {"name","data","type","status","timeToLive"} entries.
  nlohmann::json dnsCache = nlohmann::json::array();
  // The devices of the machine's local network (platform/local_network.h).
  std::vector<platform::LocalDevice> localNetwork;
  // The route and neighbour rows to start with (host_protocol.md, "Routes
  // and neighbours"), checked.
  nlohmann::json routes = nlohmann::json::array();
  nlohmann::json neighbors = nlohmann::json::array();
  // Control code -> the output a device gives in place of its driver.
  std::map<std::uint32_t, std::vector<std::uint8_t>> ioctlAnswers;
  // The machine's clock stands still unless the advanceClock op moves it.
  bool manualClock = false;
  // Test-only settings and ops are allowed (ioctl answers in place of a
  // driver, reading and poking a driver's state).
  bool testMachine = false;
  // The user's answer to every elevation prompt (runAs): consent, or refusal.
  bool elevationConsent = false;
};

// Deeper nesting of brackets is refused before the text is parsed.
inline constexpr std::size_t kMaxScenarioNesting = 64;

// A scenario that cannot be used. what() is "<file>:<line>:<column>: <why>".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses scenario text; `fileName` names it in errors and `baseFolder`
// resolves relative image paths. Throws ScenarioError.
Scenario ParseScenario(std::string_view text, const std::string& fileName,
                       const std::string& baseFolder);

// Reads and parses a scenario file. Throws ScenarioError.
Scenario LoadScenarioFile(const std::string& path);

}  // namespace quill::host
