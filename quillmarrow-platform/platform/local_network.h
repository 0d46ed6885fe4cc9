// The simulated machine's local network: devices with addresses that answer
// UDP queries with given bytes, accept, refuse or ignore TCP connects, serve
// HTTP paths, echo ICMP and answer NetAPI queries, and record what reached
// them. quillhost holds one per machine (scenario "localNetwork"); a test
// installs one in-process with ScopedLocalNetwork. The sockets of
// platform/sockets.h reach it through sessions (one per socket, frames in
// host_protocol.md, "Sockets"); ICMP echo (icmp_echo.h) and NetAPI
// (netapi.h) through Echo and QueryNetApi.
//
// Thread-safe. Delayed answers leave from the network's own timer thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;

// Where an answer takes the query's id from, for the protocols that echo it.
enum class AnswerIdCopy {
  None,
  Dns,           // the first two bytes (DNS, LLMNR, mDNS, NBNS transaction id)
  WsDiscovery,   // "{messageId}" in the answer becomes the query's a:MessageID text
};

struct LocalUdpAnswer {
  std::vector<std::uint8_t> bytes;
  AnswerIdCopy idCopy = AnswerIdCopy::None;
  std::chrono::milliseconds delay{0};
};

// Bridged: the connection is relayed to a TCP port on 127.0.0.1 (a real
// server a test runs), refused when nothing listens there.
enum class LocalTcpPortState { Open, Refused, Silent, Bridged };

struct LocalHttpPath {
  std::uint16_t port = 80;
  std::string path;  // the request target, query included
  std::uint32_t status = 200;
  std::string contentType = "text/xml";
  std::string body;
  bool stallAfterHeaders = false;  // headers, then nothing, the connection held
};

// The facts NetServerGetInfo (levels 100, 101) and NetWkstaGetInfo (100)
// give, and whether a caller without credentials gets them.
struct LocalNetApiFacts {
  std::u16string serverName;
  std::u16string comment;
  std::uint32_t serverType = 0;
  std::uint32_t platformId = 500;
  std::uint32_t versionMajor = 10;
  std::uint32_t versionMinor = 0;
  bool workstation = true;  // NetWkstaGetInfo answers
  std::u16string computerName;
  std::u16string langroup;
  bool anonymous = false;
};

using Ipv6Address = std::array<std::uint8_t, 16>;

struct LocalDevice {
  Ipv4Address address{};
  std::uint32_t interfaceIndex = 0;
  // A second address for TCP connects; a link-local one (fe80::/10) is
  // reached only with interfaceIndex as the connect's scope.
  std::optional<Ipv6Address> ipv6Address;
  std::optional<std::uint8_t> echoTtl;  // answers ICMP echo with this TTL
  std::vector<Ipv4Address> groups;      // multicast groups it has joined
  std::map<std::uint16_t, std::vector<LocalUdpAnswer>> udp;  // port -> answers to every query
  // Listed TCP ports; any other port of the device refuses, a connect to an
  // address without a device stays silent.
  std::map<std::uint16_t, LocalTcpPortState> tcp;
  std::map<std::uint16_t, std::uint16_t> tcpBridges;  // bridged port -> port on 127.0.0.1, for both addresses
  std::vector<LocalHttpPath> http;
  std::optional<LocalNetApiFacts> netApi;
};

inline constexpr std::size_t kMaxLocalDevices = 4096;
inline constexpr std::size_t kMaxAnswersPerPort = 16384;

// Where a device list is wrong: keys and indexes below the list and why.
struct LocalNetworkProblem {
  std::vector<std::variant<std::string, std::size_t>> at;
  std::string why;
};

// The "devices" list of a scenario's "localNetwork" (format in
// host_protocol.md, "Local network"). Unknown keys are problems.
std::variant<std::vector<LocalDevice>, LocalNetworkProblem> LocalDevicesFromJson(const nlohmann::json& list);

// Who a NetAPI call runs as.
enum class NetApiCredential { Anonymous, MachineAccount, User };

struct IcmpEchoAnswer {
  bool answered = false;
  std::uint8_t ttl = 0;
};

class LocalNetworkSession;

class LocalNetwork {
 public:
  using Write = std::function<bool(const nlohmann::json&)>;

  explicit LocalNetwork(std::vector<LocalDevice> devices);
  ~LocalNetwork();
  LocalNetwork(const LocalNetwork&) = delete;
  LocalNetwork& operator=(const LocalNetwork&) = delete;

  // A socket's session: the owner feeds the socket's frames to Handle and
  // calls Close when the socket ends; answers leave through `write` (from
  // the feeding thread or the timer thread).
  std::shared_ptr<LocalNetworkSession> OpenSession(bool tcp, Write write);

  IcmpEchoAnswer Echo(const Ipv4Address& address, const std::vector<std::uint8_t>& payload);

  // NetServerGetInfo ("server") or NetWkstaGetInfo ("workstation") of the
  // device named by `server` (\\a.b.c.d). Win32/NERR status; on success
  // *facts holds the device's facts. Each call is recorded.
  std::uint32_t QueryNetApi(const std::string& function, const std::u16string& server, std::uint32_t level,
                            NetApiCredential credential, LocalNetApiFacts* facts);

  // A datagram that the device at `from` sends from `sourcePort` to `to`
  // (a group, or this computer) and `port`, arriving on `interfaceIndex`:
  // every socket that joined a group on that port gets it (for a group
  // destination, those that joined that group), once each. The number of
  // sockets reached.
  std::size_t Announce(const Ipv4Address& from, std::uint16_t sourcePort, const Ipv4Address& to, std::uint16_t port,
                       std::uint32_t interfaceIndex, const std::vector<std::uint8_t>& bytes);

  // What reached each device, in order: {"address", "received": [{"transport"
  // "udp"|"tcp"|"icmp", "port", "sourcePort", "ttl", "bytes" (hex)}]} and
  // every NetAPI call {"function","server","level","credential"}. Kept up to
  // kMaxRecordedBytes in all; later arrivals count in "dropped".
  nlohmann::json Received() const;
  static constexpr std::size_t kMaxRecordedBytes = 256u << 10;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

class LocalNetworkSession {
 public:
  virtual ~LocalNetworkSession() = default;
  // False when the frame breaks the protocol (the owner then ends the socket).
  virtual bool Handle(const nlohmann::json& frame) = 0;
  // No frame leaves after Close returns.
  virtual void Close() = 0;
};

// Installs a network for the sockets, ICMP echo and NetAPI of this process;
// one at a time.
class ScopedLocalNetwork {
 public:
  explicit ScopedLocalNetwork(std::vector<LocalDevice> devices);
  ~ScopedLocalNetwork();
  ScopedLocalNetwork(const ScopedLocalNetwork&) = delete;
  ScopedLocalNetwork& operator=(const ScopedLocalNetwork&) = delete;

  LocalNetwork& Network() { return *network_; }

 private:
  std::unique_ptr<LocalNetwork> network_;
};

// The installed network, or null.
LocalNetwork* InstalledLocalNetwork();

// A socketpair whose far end a thread serves with a session of the
// installed network; the near end, -1 with no network installed, -2 when
// no socketpair could be made.
int ConnectInstalledLocalNetwork(bool tcp);

}  // namespace quill::platform
