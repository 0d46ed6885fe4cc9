#include "quillhost/scenario.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "platform/dns_client_host.h"

#include "platform/hex.h"
#include "platform/ip_route_table_host.h"
#include "platform/registry.h"
#include "platform/sid.h"
#include "platform/text.h"
#include "quillhost/process_record.h"
#include "quillhost/process_table.h"

// The library parses; this file checks the shape and, for an error, finds the
// line and column of the offending value by walking the (valid) text along
// the value's path.

namespace quill::host {
namespace {

using nlohmann::json;
using PathPart = std::variant<std::string, std::size_t>;
using Path = std::vector<PathPart>;

std::string PathText(const Path& path) {
  std::string text;
  for (const auto& part : path) {
    if (const auto* key = std::get_if<std::string>(&part)) {
      text += text.empty() ? *key : "." + *key;
    } else {
      text += fmt::format("[{}]", std::get<std::size_t>(part));
    }
  }
  return text.empty() ? "the document" : text;
}

// Positions in text that the library has already accepted as JSON.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  // Byte offset of the value at `path` (of its key when the last part names
  // a key that is absent... never: callers pass paths of present values).
  std::size_t Find(const Path& path) const {
    std::size_t p = SkipSpace(0);
    for (const auto& part : path) {
      if (const auto* key = std::get_if<std::string>(&part)) {
        p = FindKey(p, *key);
      } else {
        p = FindIndex(p, std::get<std::size_t>(part));
      }
    }
    return p;
  }

  std::pair<std::size_t, std::size_t> LineColumn(std::size_t offset) const {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    return {line, offset - lineStart + 1};
  }

 private:
  std::size_t SkipSpace(std::size_t p) const {
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n' ||
                                text_[p] == '\r')) {
      ++p;
    }
    return p;
  }
  std::size_t SkipString(std::size_t p) const {
    for (++p; p < text_.size() && text_[p] != '"'; ++p) {
      if (text_[p] == '\\') ++p;
    }
    return p + 1;
  }
  std::size_t SkipValue(std::size_t p) const {
    if (p >= text_.size()) return p;
    if (text_[p] == '"') return SkipString(p);
    if (text_[p] == '{' || text_[p] == '[') {
      int depth = 0;
      while (p < text_.size()) {
        const char c = text_[p];
        if (c == '"') {
          p = SkipString(p);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++p;
        if (depth == 0) return p;
      }
      return p;
    }
    while (p < text_.size() && text_[p] != ',' && text_[p] != '}' && text_[p] != ']') ++p;
    return p;
  }
  std::size_t FindKey(std::size_t p, const std::string& key) const {
    if (p >= text_.size() || text_[p] != '{') return p;
    p = SkipSpace(p + 1);
    while (p < text_.size() && text_[p] == '"') {
      const std::size_t end = SkipString(p);
      const json name = json::parse(text_.substr(p, end - p), nullptr, false);
      p = SkipSpace(SkipSpace(end) + 1);  // past the colon
      if (name.is_string() && name.get<std::string>() == key) return p;
      p = SkipSpace(SkipValue(p));
      if (p < text_.size() && text_[p] == ',') p = SkipSpace(p + 1);
    }
    return p;
  }
  std::size_t FindIndex(std::size_t p, std::size_t index) const {
    if (p >= text_.size() || text_[p] != '[') return p;
    p = SkipSpace(p + 1);
    for (std::size_t i = 0; i < index && p < text_.size(); ++i) {
      p = SkipSpace(SkipValue(p));
      if (p < text_.size() && text_[p] == ',') p = SkipSpace(p + 1);
    }
    return p;
  }

  std::string_view text_;
};

// Offset of the first bracket that opens a level deeper than `limit`, found
// without recursing, so that nothing later recurses over a deep document.
std::optional<std::size_t> FindTooDeepNesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return i;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

class Reader {
 public:
  Reader(std::string_view text, std::string fileName, std::string baseFolder)
      : locator_(text), fileName_(std::move(fileName)), baseFolder_(std::move(baseFolder)) {}

  [[noreturn]] void Fail(const Path& path, std::string_view why) const {
    const auto [line, column] = locator_.LineColumn(locator_.Find(path));
    throw ScenarioError(
        fmt::format("{}:{}:{}: {}: {}", fileName_, line, column, PathText(path), why));
  }

  Scenario Read(const json& document) {
    Scenario scenario;
    ExpectObject(document, {},
                 {"services", "users", "processes", "volumes", "registry", "environment", "manualClock",
                  "testMachine", "dnsCache", "localNetwork", "elevationConsent", "routes",
                  "neighbors"});
    // Read first: the services' test-only settings depend on it.
    scenario.testMachine = Flag(document, "testMachine");
    if (document.contains("services")) ReadServices(document["services"], scenario);
    if (document.contains("users")) ReadUsers(document["users"], scenario);
    if (document.contains("processes")) ReadProcesses(document["processes"], scenario);
    if (document.contains("volumes")) ReadVolumes(document["volumes"], scenario);
    if (document.contains("registry")) ReadRegistry(document["registry"], scenario);
    if (document.contains("environment")) ReadEnvironment(document["environment"], scenario);
    if (document.contains("dnsCache")) ReadDnsCache(document["dnsCache"], scenario);
    if (document.contains("localNetwork")) ReadLocalNetwork(document["localNetwork"], scenario);
    if (document.contains("routes")) scenario.routes = RoutingRows(document["routes"], "routes");
    if (document.contains("neighbors")) scenario.neighbors = RoutingRows(document["neighbors"], "neighbors");
    scenario.manualClock = Flag(document, "manualClock");
    scenario.elevationConsent = Flag(document, "elevationConsent");
    return scenario;
  }

 private:
  bool Flag(const json& document, const std::string& key) const {
    if (!document.contains(key)) return false;
    if (!document[key].is_boolean()) Fail(Child({}, key), "expected true or false");
    return document[key].get<bool>();
  }
  void ExpectObject(const json& value, const Path& path, std::set<std::string> allowed) const {
    if (!value.is_object()) Fail(path, "expected an object");
    for (const auto& [key, member] : value.items()) {
      if (!allowed.count(key)) Fail(Child(path, key), "unknown key \"" + key + "\"");
    }
  }
  const json& ExpectArray(const json& value, const Path& path) const {
    if (!value.is_array()) Fail(path, "expected a list");
    return value;
  }
  std::string String(const json& object, const Path& path, const std::string& key,
                     bool required) const {
    if (!object.contains(key)) {
      if (required) Fail(path, "missing \"" + key + "\"");
      return {};
    }
    const json& value = object[key];
    if (!value.is_string() || value.get<std::string>().empty()) {
      Fail(Child(path, key), "expected a non-empty text");
    }
    return value.get<std::string>();
  }
  static Path Child(Path path, PathPart part) {
    path.push_back(std::move(part));
    return path;
  }

  // Answers the machine's devices give in place of their driver: a list of
  // {"code": control code, "output": hex}.
  void ReadIoctlAnswers(const json& list, const Path& path, const platform::ServiceDefinition& service,
                        Scenario& scenario) const {
    if (service.serviceType != platform::SERVICE_KERNEL_DRIVER) Fail(path, "only a kernel service has ioctl answers");
    if (!scenario.testMachine) Fail(path, "only a test machine (\"testMachine\": true) takes them");
    for (std::size_t i = 0; i < ExpectArray(list, path).size(); ++i) {
      const Path at = Child(path, i);
      const json& item = list[i];
      ExpectObject(item, at, {"code", "output"});
      const json& code = item.contains("code") ? item["code"] : json();
      if (!code.is_number_unsigned() || code.get<std::uint64_t>() > 0xFFFFFFFFu) {
        Fail(Child(at, "code"), "expected an unsigned 32-bit number");
      }
      const auto output = platform::BytesFromHex(String(item, at, "output", true));
      if (!output) Fail(Child(at, "output"), "expected hex digits");
      scenario.ioctlAnswers[code.get<std::uint32_t>()] = *output;
    }
  }

  void ReadServices(const json& list, Scenario& scenario) const {
    const Path path{std::string("services")};
    std::set<std::u16string> names;
    for (std::size_t i = 0; i < ExpectArray(list, path).size(); ++i) {
      const Path at = Child(path, i);
      const json& item = list[i];
      ExpectObject(item, at, {"name", "kind", "image", "start", "driverStart", "exitCode", "ioctlAnswers"});
      platform::ServiceDefinition service;
      const auto name = platform::Utf8ToUtf16Strict(String(item, at, "name", true));
      if (!name) Fail(Child(at, "name"), "not valid UTF-8");
      if (!names.insert(platform::ToUpper(*name)).second) {
        Fail(Child(at, "name"), "service defined twice");
      }
      service.name = *name;
      const std::string kind = item.contains("kind") ? String(item, at, "kind", true) : "own-process";
      if (kind == "own-process") {
        service.serviceType = platform::SERVICE_WIN32_OWN_PROCESS;
      } else if (kind == "kernel") {
        service.serviceType = platform::SERVICE_KERNEL_DRIVER;
      } else {
        Fail(Child(at, "kind"), "expected \"own-process\" or \"kernel\"");
      }
      service.imagePath = String(item, at, "image", true);
      if (service.imagePath.front() != '/') service.imagePath = baseFolder_ + "/" + service.imagePath;
      const std::string start = item.contains("start") ? String(item, at, "start", true) : "demand";
      if (start == "auto") {
        service.startType = platform::SERVICE_AUTO_START;
      } else if (start == "demand") {
        service.startType = platform::SERVICE_DEMAND_START;
      } else if (start == "disabled") {
        service.startType = platform::SERVICE_DISABLED;
      } else {
        Fail(Child(at, "start"), "expected \"auto\", \"demand\" or \"disabled\"");
      }
      ReadDriverStart(item, at, service);
      if (item.contains("ioctlAnswers")) ReadIoctlAnswers(item["ioctlAnswers"], Child(at, "ioctlAnswers"), service, scenario);
      scenario.services.push_back(std::move(service));
    }
  }

  void ReadDriverStart(const json& item, const Path& at, platform::ServiceDefinition& service) const {
    const bool kernel = service.serviceType == platform::SERVICE_KERNEL_DRIVER;
    if (item.contains("driverStart")) {
      if (!kernel) Fail(Child(at, "driverStart"), "only a kernel service has a driver start");
      const std::string mode = String(item, at, "driverStart", true);
      if (mode == "load") {
        service.driverStart = platform::DriverStart::Load;
      } else if (mode == "fail") {
        service.driverStart = platform::DriverStart::Fail;
      } else if (mode == "stopAfterStart") {
        service.driverStart = platform::DriverStart::StopAfterStart;
      } else if (mode == "hang") {
        service.driverStart = platform::DriverStart::Hang;
      } else {
        Fail(Child(at, "driverStart"), "expected \"load\", \"fail\", \"stopAfterStart\" or \"hang\"");
      }
    }
    if (item.contains("exitCode")) {
      const json& code = item["exitCode"];
      if (!kernel) Fail(Child(at, "exitCode"), "only a kernel service has a driver exit code");
      if (!code.is_number_unsigned() || code.get<std::uint64_t>() > 0xFFFFFFFFu) {
        Fail(Child(at, "exitCode"), "expected an unsigned 32-bit number");
      }
      service.driverExitCode = code.get<std::uint32_t>();
    }
  }

  void ReadUsers(const json& list, Scenario& scenario) const {
    const Path path{std::string("users")};
    for (std::size_t i = 0; i < ExpectArray(list, path).size(); ++i) {
      const Path at = Child(path, i);
      ExpectObject(list[i], at, {"name", "sid"});
      ScenarioUser user{String(list[i], at, "name", true), String(list[i], at, "sid", true)};
      if (!platform::Sid::FromText(platform::Utf8ToUtf16(user.sid))) {
        Fail(Child(at, "sid"), "not a SID (S-1-...)");
      }
      scenario.users.push_back(std::move(user));
    }
  }

  void ReadProcesses(const json& list, Scenario& scenario) const {
    const Path path{std::string("processes")};
    if (ExpectArray(list, path).size() > ProcessTable::kMaxProcesses) {
      Fail(path, fmt::format("more than {} processes", ProcessTable::kMaxProcesses));
    }
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Path at = Child(path, i);
      auto record = ReadProcessRecord(list[i], scenario.users);
      if (auto* problem = std::get_if<ProcessRecordProblem>(&record)) {
        Path where = at;
        where.insert(where.end(), problem->at.begin(), problem->at.end());
        Fail(where, problem->why);
      }
      auto& process = std::get<ScenarioProcess>(record);
      if (!ids.insert(process.processId).second) Fail(Child(at, "processId"), "process listed twice");
      scenario.processes.push_back(std::move(process));
    }
  }

  void ReadVolumes(const json& list, Scenario& scenario) const {
    const Path path{std::string("volumes")};
    std::set<char> letters;
    for (std::size_t i = 0; i < ExpectArray(list, path).size(); ++i) {
      const Path at = Child(path, i);
      ExpectObject(list[i], at, {"letter", "folders"});
      const std::string letter = String(list[i], at, "letter", true);
      if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
        Fail(Child(at, "letter"), "expected one upper-case letter A-Z");
      }
      if (!letters.insert(letter[0]).second) Fail(Child(at, "letter"), "volume listed twice");
      ScenarioVolume volume{letter[0], {}};
      if (list[i].contains("folders")) {
        const Path foldersPath = Child(at, "folders");
        const json& folders = ExpectArray(list[i]["folders"], foldersPath);
        for (std::size_t f = 0; f < folders.size(); ++f) {
          volume.folders.push_back(ReadFolder(folders[f], Child(foldersPath, f)));
        }
      }
      scenario.volumes.push_back(std::move(volume));
    }
  }

  // A folder below a drive's root: relative, no "..", no empty part.
  std::string ReadFolder(const json& value, const Path& path) const {
    if (!value.is_string() || value.get<std::string>().empty()) {
      Fail(path, "expected a non-empty text");
    }
    std::string folder = value.get<std::string>();
    for (char& c : folder) {
      if (c == '\\') c = '/';
    }
    std::stringstream parts(folder);
    std::string part;
    while (std::getline(parts, part, '/')) {
      if (part.empty() || part == "." || part == "..") {
        Fail(path, "expected a folder below the drive's root (no empty, \".\" or \"..\" part)");
      }
    }
    if (folder.front() == '/' || folder.back() == '/') Fail(path, "expected a relative folder");
    return folder;
  }

  void ReadRegistry(const json& value, Scenario& scenario) const {
    const Path path{std::string("registry")};
    if (!value.is_object()) Fail(path, "expected an object");
    platform::Registry registry;
    std::string error;
    if (!registry.LoadJson(value.dump(), error)) Fail(path, error);
    scenario.registry = value;
  }

  void ReadEnvironment(const json& value, Scenario& scenario) const {
    const Path path{std::string("environment")};
    if (!value.is_object()) Fail(path, "expected an object");
    for (const auto& [key, member] : value.items()) {
      const bool nameOk = !key.empty() && key.find('=') == std::string::npos &&
                          key.find('\0') == std::string::npos;
      if (!nameOk) Fail(Child(path, key), "not a variable name");
      if (!member.is_string() || member.get<std::string>().find('\0') != std::string::npos) {
        Fail(Child(path, key), "expected a text");
      }
      scenario.environment[key] = member.get<std::string>();
    }
  }

  json RoutingRows(const json& value, const std::string& key) const {
    const Path path{key};
    ExpectArray(value, path);
    const bool valid = key == "routes" ? platform::RoutesFromJson(value).has_value()
                                       : platform::NeighborsFromJson(value).has_value();
    if (!valid) Fail(path, "expected rows as host_protocol.md \"Routes and neighbours\" gives them");
    return value;
  }

  void ReadDnsCache(const json& value, Scenario& scenario) const {
    const Path path{std::string("dnsCache")};
    for (std::size_t i = 0; i < ExpectArray(value, path).size(); ++i) {
      ExpectObject(value[i], Child(path, i), {"name", "data", "type", "status", "timeToLive"});
    }
    const auto entries = platform::DnsCacheFromJson(value);
    if (!entries) Fail(path, "expected entries of texts name and data and numbers type, status and timeToLive");
    scenario.dnsCache = platform::DnsCacheToJson(*entries);
  }

  void ReadLocalNetwork(const json& value, Scenario& scenario) const {
    const Path path{std::string("localNetwork")};
    ExpectObject(value, path, {"devices"});
    if (!value.contains("devices")) return;
    auto devices = platform::LocalDevicesFromJson(value["devices"]);
    if (auto* problem = std::get_if<platform::LocalNetworkProblem>(&devices)) {
      Path where = Child(path, std::string("devices"));
      where.insert(where.end(), problem->at.begin(), problem->at.end());
      Fail(where, problem->why);
    }
    scenario.localNetwork = std::move(std::get<std::vector<platform::LocalDevice>>(devices));
  }

  Locator locator_;
  std::string fileName_;
  std::string baseFolder_;
};

}  // namespace

Scenario ParseScenario(std::string_view text, const std::string& fileName,
                       const std::string& baseFolder) {
  if (const auto offset = FindTooDeepNesting(text, kMaxScenarioNesting)) {
    const auto [line, column] = Locator(text).LineColumn(*offset);
    throw ScenarioError(fmt::format("{}:{}:{}: nested deeper than {} levels", fileName, line, column,
                                    kMaxScenarioNesting));
  }
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    // The library's byte is the 1-based position of the character it
    // stopped at.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    const auto [line, column] = Locator(text).LineColumn(offset);
    std::string why = error.what();
    if (const auto at = why.find("syntax error"); at != std::string::npos) why = why.substr(at);
    throw ScenarioError(fmt::format("{}:{}:{}: {}", fileName, line, column, why));
  } catch (const json::exception& error) {
    // A number too large for any type: the library names the token, not
    // its place.
    throw ScenarioError(fmt::format("{}:1:1: {}", fileName, error.what()));
  }
  return Reader(text, fileName, baseFolder).Read(document);
}

Scenario LoadScenarioFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ScenarioError(fmt::format("{}:1:1: cannot open the file", path));
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) throw ScenarioError(fmt::format("{}:1:1: cannot read the file", path));
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return ParseScenario(content.str(), path, folder.empty() ? "/" : folder);
}

}  // namespace quill::host
