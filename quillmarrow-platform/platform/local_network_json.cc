// The device records of a scenario's "localNetwork" (host_protocol.md,
// "Local network"). Every field is checked; a problem names where it is.
#include <arpa/inet.h>

#include <set>

#include "platform/hex.h"
#include "platform/local_network.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
using PathPart = std::variant<std::string, std::size_t>;

struct Problem {
  std::vector<PathPart> at;
  std::string why;
};

class DeviceReader {
 public:
  std::vector<LocalDevice> ReadList(const json& list) {
    if (!list.is_array()) Fail({}, "expected a list");
    if (list.size() > kMaxLocalDevices) Fail({}, "more than " + std::to_string(kMaxLocalDevices) + " devices");
    std::vector<LocalDevice> devices;
    std::set<Ipv4Address> addresses;
    for (std::size_t i = 0; i < list.size(); ++i) {
      devices.push_back(ReadDevice(list[i], {i}));
      if (!addresses.insert(devices.back().address).second) Fail({i, std::string("address")}, "device listed twice");
    }
    return devices;
  }

 private:
  using Path = std::vector<PathPart>;

  [[noreturn]] static void Fail(Path at, std::string why) { throw Problem{std::move(at), std::move(why)}; }
  static Path Child(Path path, PathPart part) {
    path.push_back(std::move(part));
    return path;
  }

  static void ExpectObject(const json& value, const Path& path, std::initializer_list<const char*> allowed) {
    if (!value.is_object()) Fail(path, "expected an object");
    for (const auto& [key, unused] : value.items()) {
      bool known = false;
      for (const char* name : allowed) known = known || key == name;
      if (!known) Fail(Child(path, key), "unknown key \"" + key + "\"");
    }
  }

  static const json& Need(const json& object, const Path& path, const char* key) {
    if (!object.contains(key)) Fail(path, std::string("missing \"") + key + "\"");
    return object[key];
  }

  static std::uint64_t Unsigned(const json& value, const Path& path, std::uint64_t max) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
      Fail(path, "expected a number from 0 to " + std::to_string(max));
    }
    return value.get<std::uint64_t>();
  }

  static std::string Text(const json& value, const Path& path) {
    if (!value.is_string()) Fail(path, "expected a text");
    return value.get<std::string>();
  }

  static std::u16string WideText(const json& value, const Path& path) {
    const auto wide = Utf8ToUtf16Strict(Text(value, path));
    if (!wide) Fail(path, "not valid UTF-8");
    return *wide;
  }

  static bool Flag(const json& value, const Path& path) {
    if (!value.is_boolean()) Fail(path, "expected true or false");
    return value.get<bool>();
  }

  static Ipv4Address Address(const json& value, const Path& path) {
    Ipv4Address a{};
    if (!value.is_string() || inet_pton(AF_INET, value.get<std::string>().c_str(), a.data()) != 1) {
      Fail(path, "expected an IPv4 address");
    }
    return a;
  }

  static Ipv6Address AddressV6(const json& value, const Path& path) {
    Ipv6Address a{};
    if (!value.is_string() || inet_pton(AF_INET6, value.get<std::string>().c_str(), a.data()) != 1) {
      Fail(path, "expected an IPv6 address");
    }
    return a;
  }

  static const json& List(const json& value, const Path& path) {
    if (!value.is_array()) Fail(path, "expected a list");
    return value;
  }

  LocalDevice ReadDevice(const json& item, const Path& at) {
    ExpectObject(item, at,
                 {"address", "ipv6Address", "interfaceIndex", "echoTtl", "groups", "udp", "tcp", "http", "netApi"});
    LocalDevice device;
    device.address = Address(Need(item, at, "address"), Child(at, "address"));
    if (item.contains("ipv6Address")) device.ipv6Address = AddressV6(item["ipv6Address"], Child(at, "ipv6Address"));
    if (item.contains("interfaceIndex")) {
      device.interfaceIndex = static_cast<std::uint32_t>(Unsigned(item["interfaceIndex"], Child(at, "interfaceIndex"), 0xFFFFFFFF));
    }
    if (item.contains("echoTtl")) {
      device.echoTtl = static_cast<std::uint8_t>(Unsigned(item["echoTtl"], Child(at, "echoTtl"), 255));
    }
    if (item.contains("groups")) {
      const Path path = Child(at, "groups");
      const json& groups = List(item["groups"], path);
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const Ipv4Address group = Address(groups[i], Child(path, i));
        if ((group[0] & 0xF0) != 0xE0) Fail(Child(path, i), "expected a group address (224.0.0.0/4)");
        device.groups.push_back(group);
      }
    }
    if (item.contains("udp")) ReadUdp(item["udp"], Child(at, "udp"), device);
    if (item.contains("tcp")) ReadTcp(item["tcp"], Child(at, "tcp"), device);
    if (item.contains("http")) ReadHttp(item["http"], Child(at, "http"), device);
    if (item.contains("netApi")) device.netApi = ReadNetApi(item["netApi"], Child(at, "netApi"));
    return device;
  }

  static void ReadUdp(const json& list, const Path& path, LocalDevice& device) {
    List(list, path);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Path at = Child(path, i);
      ExpectObject(list[i], at, {"port", "answers"});
      const auto port = static_cast<std::uint16_t>(Unsigned(Need(list[i], at, "port"), Child(at, "port"), 0xFFFF));
      if (device.udp.count(port) != 0) Fail(Child(at, "port"), "port listed twice");
      auto& answers = device.udp[port];
      if (!list[i].contains("answers")) continue;
      const Path answersPath = Child(at, "answers");
      const json& items = List(list[i]["answers"], answersPath);
      if (items.size() > kMaxAnswersPerPort) {
        Fail(answersPath, "more than " + std::to_string(kMaxAnswersPerPort) + " answers");
      }
      for (std::size_t k = 0; k < items.size(); ++k) answers.push_back(ReadAnswer(items[k], Child(answersPath, k)));
    }
  }

  static LocalUdpAnswer ReadAnswer(const json& item, const Path& at) {
    ExpectObject(item, at, {"bytes", "text", "copyId", "delayMs"});
    LocalUdpAnswer answer;
    if (item.contains("bytes") == item.contains("text")) Fail(at, "expected one of \"bytes\" and \"text\"");
    if (item.contains("bytes")) {
      const auto bytes = BytesFromHex(Text(item["bytes"], Child(at, "bytes")));
      if (!bytes) Fail(Child(at, "bytes"), "expected hex digits");
      answer.bytes = *bytes;
    } else {
      const std::string text = Text(item["text"], Child(at, "text"));
      answer.bytes.assign(text.begin(), text.end());
    }
    if (answer.bytes.size() > 65507) Fail(at, "a datagram holds at most 65507 bytes");
    if (item.contains("copyId")) {
      const std::string copy = Text(item["copyId"], Child(at, "copyId"));
      if (copy == "dns") {
        answer.idCopy = AnswerIdCopy::Dns;
      } else if (copy == "wsDiscovery") {
        answer.idCopy = AnswerIdCopy::WsDiscovery;
      } else if (copy != "none") {
        Fail(Child(at, "copyId"), "expected \"none\", \"dns\" or \"wsDiscovery\"");
      }
    }
    if (item.contains("delayMs")) {
      answer.delay = std::chrono::milliseconds(Unsigned(item["delayMs"], Child(at, "delayMs"), 600000));
    }
    return answer;
  }

  static void ReadTcp(const json& list, const Path& path, LocalDevice& device) {
    List(list, path);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Path at = Child(path, i);
      ExpectObject(list[i], at, {"port", "state", "bridgePort"});
      const auto port = static_cast<std::uint16_t>(Unsigned(Need(list[i], at, "port"), Child(at, "port"), 0xFFFF));
      const std::string state = Text(Need(list[i], at, "state"), Child(at, "state"));
      LocalTcpPortState value;
      if (state == "bridged") {
        value = LocalTcpPortState::Bridged;
        const auto bridge = Unsigned(Need(list[i], at, "bridgePort"), Child(at, "bridgePort"), 0xFFFF);
        if (bridge == 0) Fail(Child(at, "bridgePort"), "port 0");
        device.tcpBridges[port] = static_cast<std::uint16_t>(bridge);
      } else if (list[i].contains("bridgePort")) {
        Fail(Child(at, "bridgePort"), "only a bridged port has one");
      } else if (state == "open") {
        value = LocalTcpPortState::Open;
      } else if (state == "refused") {
        value = LocalTcpPortState::Refused;
      } else if (state == "silent") {
        value = LocalTcpPortState::Silent;
      } else {
        Fail(Child(at, "state"), "expected \"open\", \"refused\", \"silent\" or \"bridged\"");
      }
      if (!device.tcp.emplace(port, value).second) Fail(Child(at, "port"), "port listed twice");
    }
  }

  static void ReadHttp(const json& list, const Path& path, LocalDevice& device) {
    List(list, path);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Path at = Child(path, i);
      ExpectObject(list[i], at, {"port", "path", "status", "contentType", "body", "stallAfterHeaders"});
      LocalHttpPath http;
      if (list[i].contains("port")) {
        http.port = static_cast<std::uint16_t>(Unsigned(list[i]["port"], Child(at, "port"), 0xFFFF));
      }
      http.path = Text(Need(list[i], at, "path"), Child(at, "path"));
      if (http.path.empty() || http.path.find_first_of(" \r\n") != std::string::npos) {
        Fail(Child(at, "path"), "expected a request target without spaces or line ends");
      }
      if (list[i].contains("status")) {
        http.status = static_cast<std::uint32_t>(Unsigned(list[i]["status"], Child(at, "status"), 999));
      }
      if (list[i].contains("contentType")) {
        http.contentType = Text(list[i]["contentType"], Child(at, "contentType"));
        if (http.contentType.find_first_of("\r\n") != std::string::npos) {
          Fail(Child(at, "contentType"), "expected a text without line ends");
        }
      }
      if (list[i].contains("body")) http.body = Text(list[i]["body"], Child(at, "body"));
      if (list[i].contains("stallAfterHeaders")) {
        http.stallAfterHeaders = Flag(list[i]["stallAfterHeaders"], Child(at, "stallAfterHeaders"));
      }
      const auto open = device.tcp.find(http.port);
      if (open == device.tcp.end() || open->second != LocalTcpPortState::Open) {
        Fail(Child(at, "port"), "the device's port is not open (list it under \"tcp\")");
      }
      device.http.push_back(std::move(http));
    }
  }

  static LocalNetApiFacts ReadNetApi(const json& item, const Path& at) {
    ExpectObject(item, at, {"serverName", "comment", "serverType", "platformId", "versionMajor", "versionMinor",
                            "workstation", "computerName", "langroup", "anonymous"});
    LocalNetApiFacts facts;
    if (item.contains("serverName")) facts.serverName = WideText(item["serverName"], Child(at, "serverName"));
    if (item.contains("comment")) facts.comment = WideText(item["comment"], Child(at, "comment"));
    if (item.contains("computerName")) facts.computerName = WideText(item["computerName"], Child(at, "computerName"));
    if (item.contains("langroup")) facts.langroup = WideText(item["langroup"], Child(at, "langroup"));
    const auto number = [&](const char* key, std::uint32_t& field) {
      if (item.contains(key)) field = static_cast<std::uint32_t>(Unsigned(item[key], Child(at, key), 0xFFFFFFFF));
    };
    number("serverType", facts.serverType);
    number("platformId", facts.platformId);
    number("versionMajor", facts.versionMajor);
    number("versionMinor", facts.versionMinor);
    if (item.contains("workstation")) facts.workstation = Flag(item["workstation"], Child(at, "workstation"));
    if (item.contains("anonymous")) facts.anonymous = Flag(item["anonymous"], Child(at, "anonymous"));
    return facts;
  }
};

}  // namespace

std::variant<std::vector<LocalDevice>, LocalNetworkProblem> LocalDevicesFromJson(const json& list) {
  try {
    return DeviceReader{}.ReadList(list);
  } catch (Problem& problem) {
    return LocalNetworkProblem{std::move(problem.at), std::move(problem.why)};
  }
}

}  // namespace quill::platform
