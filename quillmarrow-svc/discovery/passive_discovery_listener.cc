#include "discovery/passive_discovery_listener.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "discovery/passive_announcements.h"
#include "platform/clock.h"
#include "platform/ip_adapters.h"
#include "platform/sockets.h"

namespace quill {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kRepeatWindow = std::chrono::seconds(300);
constexpr auto kFlushInterval = std::chrono::seconds(2);
constexpr std::size_t kDatagramBuffer = 2048;
constexpr std::size_t kControlBuffer = 24;
constexpr std::uint32_t kAdapterBufferSize = 15360;

struct GroupRow {
  std::array<std::uint8_t, 4> group;
  std::uint16_t port;
  const char* name;
};
constexpr GroupRow kGroups[] = {
    {{224, 0, 0, 251}, 5353, "mdns"},
    {{239, 255, 255, 250}, 1900, "ssdp"},
    {{239, 255, 255, 250}, 3702, "wsDiscovery"},
};

struct OpenGroup {
  platform::SocketHandle socket = platform::kInvalidSocket;
  std::uint16_t port = 0;
  const char* name = "";
  platform::ReceiveMessageFunction receive = nullptr;
};

// The sockets of one listener thread, closed when it ends.
class GroupSockets {
 public:
  ~GroupSockets() {
    for (const OpenGroup& group : groups_) platform::CloseSocket(group.socket);
  }
  std::vector<OpenGroup>& Groups() { return groups_; }

 private:
  std::vector<OpenGroup> groups_;
};

std::optional<OpenGroup> OpenGroupSocket(const GroupRow& row, const std::vector<UpIpv4Address>& adapters) {
  const platform::SocketHandle socket =
      platform::OpenSocket(platform::kAfInet, platform::kSockDgram, platform::kIpprotoUdp);
  if (socket == platform::kInvalidSocket) return std::nullopt;
  const std::uint32_t one = 1;
  platform::SetSocketOption(socket, platform::kSolSocket, platform::kSoReuseAddr, &one, sizeof one);
  if (platform::BindSocket(socket, platform::Ipv4Endpoint{{0, 0, 0, 0}, row.port}) != 0) {
    platform::CloseSocket(socket);
    return std::nullopt;
  }
  bool joined = false;
  for (const UpIpv4Address& adapter : adapters) {
    const platform::IpMreq request{row.group, adapter.address};
    joined = platform::SetSocketOption(socket, platform::kIpprotoIp, platform::kIpAddMembership, &request,
                                       sizeof request) == 0 ||
             joined;
  }
  const platform::IpMreq anyInterface{row.group, {0, 0, 0, 0}};
  const bool defaultJoined = platform::SetSocketOption(socket, platform::kIpprotoIp, platform::kIpAddMembership,
                                                       &anyInterface, sizeof anyInterface) == 0;
  if (!defaultJoined && !joined) {
    platform::CloseSocket(socket);
    return std::nullopt;
  }
  OpenGroup group{socket, row.port, row.name, nullptr};
  if (platform::SetSocketOption(socket, platform::kIpprotoIp, platform::kIpPktInfo, &one, sizeof one) == 0) {
    platform::ReceiveMessageFunction receive = nullptr;
    if (platform::GetExtensionFunction(socket, "WSARecvMsg", &receive) == 0) group.receive = receive;
  }
  return group;
}

bool ParseAnnouncement(std::uint16_t port, std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection) {
  switch (port) {
    case 5353: return ParseMdnsAnnouncement(datagram, detection);
    case 1900: return ParseSsdpNotify(datagram, detection);
    case 3702: return ParseWsDiscoveryHello(datagram, detection);
    default: return false;
  }
}

std::size_t HashAddress(const std::array<std::uint8_t, 4>& address) {
  return LocalDeviceHostKeyHash{}(std::string_view(reinterpret_cast<const char*>(address.data()), 4));
}
struct AddressHash {
  std::size_t operator()(const std::array<std::uint8_t, 4>& address) const noexcept { return HashAddress(address); }
};

}  // namespace

bool IsPassiveSenderAddress(const std::array<std::uint8_t, 4>& a) {
  if (a == std::array<std::uint8_t, 4>{}) return false;
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 169 && a[1] == 254);
}

std::uint32_t ReadPacketInfoInterface(std::span<const std::uint8_t> control) {
  if (control.size() < platform::kPktInfoMessageSize) return 0;
  std::uint64_t length = 0;
  std::int32_t level = 0;
  std::int32_t type = 0;
  std::memcpy(&length, control.data(), 8);
  std::memcpy(&level, control.data() + 8, 4);
  std::memcpy(&type, control.data() + 12, 4);
  if (level != platform::kIpprotoIp || type != platform::kIpPktInfo || length < platform::kPktInfoMessageSize) return 0;
  std::uint32_t index = 0;
  std::memcpy(&index, control.data() + 20, 4);
  return index;
}

std::vector<UpIpv4Address> ListUpIpv4Adapters() {
  const std::uint32_t flags =
      platform::GAA_FLAG_SKIP_DNS_SERVER | platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_ANYCAST;
  std::uint32_t size = kAdapterBufferSize;
  std::vector<platform::AdapterAddresses> adapters;
  platform::Win32Error error = platform::GetAdaptersAddresses(platform::kAfInet, flags, &size, &adapters);
  if (error == platform::ERROR_BUFFER_OVERFLOW) error = platform::GetAdaptersAddresses(platform::kAfInet, flags, &size, &adapters);
  std::vector<UpIpv4Address> list;
  if (error != platform::ERROR_SUCCESS) return list;
  for (const platform::AdapterAddresses& adapter : adapters) {
    if (adapter.operStatus != platform::IfOperStatus::Up) continue;
    for (const platform::AdapterAddress& address : adapter.unicast) {
      if (address.family != platform::kAfInet) continue;
      UpIpv4Address entry;
      std::copy_n(address.bytes.begin(), 4, entry.address.begin());
      entry.interfaceIndex = adapter.ifIndex;
      entry.interfaceLuid = adapter.luid;
      list.push_back(entry);
    }
  }
  return list;
}

LocalDeviceDetection MakePassiveDetection(const std::array<std::uint8_t, 4>& sender, std::string_view listenerName,
                                          std::int64_t nowSeconds) {
  LocalDeviceDetection detection;
  detection.detectionTime = nowSeconds;
  detection.source = listenerName;
  detection.reason = "passiveDiscovery";
  detection.evidenceLevel = 55;
  detection.addressFamily = 4;
  std::copy(sender.begin(), sender.end(), detection.ipAddr.begin());
  detection.observedFromTraffic = true;
  detection.online = true;
  return detection;
}

std::string PassiveAnnouncementKey(const LocalDeviceDetection& detection) {
  std::string key(reinterpret_cast<const char*>(detection.ipAddr.data()), 4);
  for (int shift = 0; shift < 32; shift += 8) key += static_cast<char>((detection.interfaceIndex >> shift) & 0xFF);
  key += detection.source;
  std::vector<std::string> facts;
  facts.reserve(detection.metadata.size());
  for (const LocalDeviceMetadataFact& fact : detection.metadata) facts.push_back(fact.key + "=" + fact.value);
  std::sort(facts.begin(), facts.end());
  for (const std::string& fact : facts) key += "\n" + fact;
  return key;
}

PassiveDiscoveryListener::~PassiveDiscoveryListener() { Stop(); }

bool PassiveDiscoveryListener::Start(Callback callback) {
  std::lock_guard lock(mutex_);
  if (running_.load()) return true;
  if (thread_.Joinable()) thread_.JoinFor(platform::INFINITE);
  callback_ = std::move(callback);
  stopRequested_ = false;
  startup_ = std::promise<bool>();
  startupReported_ = false;
  std::future<bool> started = startup_.get_future();
  running_ = true;
  try {
    thread_ = platform::Thread([this] { Run(); });
  } catch (...) {
    running_ = false;
    callback_ = nullptr;
    throw;
  }
  const bool result = started.get();
  if (!result) {
    thread_.JoinFor(platform::INFINITE);
    running_ = false;
    callback_ = nullptr;
  }
  return result;
}

void PassiveDiscoveryListener::Stop() {
  std::lock_guard lock(mutex_);
  if (thread_.Joinable()) {
    stopRequested_ = true;
    thread_.JoinFor(platform::INFINITE);
  }
  running_ = false;
  callback_ = nullptr;
}

void PassiveDiscoveryListener::Run() {
  try {
    Loop();
  } catch (...) {
    running_ = false;
    if (!startupReported_) {
      startupReported_ = true;
      startup_.set_value(false);
    }
    ServiceLog::Error("Passive discovery stopped after an unexpected failure");
  }
}

void PassiveDiscoveryListener::Loop() {
  auto report = [this](bool value) {
    startupReported_ = true;
    startup_.set_value(value);
  };
  if (platform::EnsureWinsockStarted() != 0) {
    running_ = false;
    report(false);
    return;
  }
  const std::vector<UpIpv4Address> adapters = ListUpIpv4Adapters();
  std::unordered_set<std::array<std::uint8_t, 4>, AddressHash> ownAddresses;
  std::unordered_map<std::uint32_t, std::uint64_t> luidByIndex;
  for (const UpIpv4Address& adapter : adapters) {
    ownAddresses.insert(adapter.address);
    luidByIndex.emplace(adapter.interfaceIndex, adapter.interfaceLuid);
  }
  GroupSockets sockets;
  for (const GroupRow& row : kGroups) {
    if (auto group = OpenGroupSocket(row, adapters)) sockets.Groups().push_back(*group);
  }
  if (sockets.Groups().empty()) {
    running_ = false;
    report(false);
    return;
  }
  report(true);

  std::unordered_map<std::string, Steady::time_point, LocalDeviceHostKeyHash> recentKeys;
  std::vector<LocalDeviceDetection> pending;
  auto lastFlush = platform::ClockSource::Current().SteadyNow();
  auto deliver = [&] {
    if (callback_) callback_(std::move(pending));
    pending.clear();
    lastFlush = platform::ClockSource::Current().SteadyNow();
  };
  std::array<std::uint8_t, kDatagramBuffer> buffer{};
  while (!stopRequested_.load()) {
    platform::SocketSet ready;
    for (const OpenGroup& group : sockets.Groups()) ready.Add(group.socket);
    const platform::SocketTimeValue timeout{0, static_cast<long>(kSelectTimeoutUs)};
    if (platform::SelectSockets(&ready, nullptr, nullptr, &timeout) > 0) {
      const std::int64_t nowSeconds = SystemClockToUnixSeconds(SystemClockNow());
      const auto now = platform::ClockSource::Current().SteadyNow();
      for (const OpenGroup& group : sockets.Groups()) {
        if (stopRequested_.load()) break;
        if (!ready.Contains(group.socket)) continue;
        buffer.fill(0);
        platform::Ipv4Endpoint sender;
        std::uint32_t interfaceIndex = 0;
        int received = 0;
        if (group.receive != nullptr) {
          std::array<std::uint8_t, kControlBuffer> control{};
          platform::WsaMessage message;
          message.from = &sender;
          message.buffer = buffer;
          message.control = control;
          received = group.receive(group.socket, &message);
          if (received == platform::kSocketError) continue;
          interfaceIndex = ReadPacketInfoInterface(std::span(control).first(message.controlLength));
        } else {
          received = platform::ReceiveFrom(group.socket, buffer, &sender);
          if (received == platform::kSocketError) continue;
        }
        if (received <= 0 || ownAddresses.contains(sender.address) || !IsPassiveSenderAddress(sender.address)) continue;
        LocalDeviceDetection detection = MakePassiveDetection(sender.address, group.name, nowSeconds);
        detection.interfaceIndex = interfaceIndex;
        if (const auto luid = luidByIndex.find(interfaceIndex); luid != luidByIndex.end()) {
          detection.interfaceLuid = luid->second;
        }
        if (!ParseAnnouncement(group.port, std::span(buffer).first(static_cast<std::size_t>(received)), detection)) {
          continue;
        }
        std::string key = PassiveAnnouncementKey(detection);
        const auto seen = recentKeys.find(key);
        if (seen != recentKeys.end() && now - seen->second < kRepeatWindow) continue;
        if (recentKeys.size() >= kMaxRecentKeys) recentKeys.clear();
        recentKeys[std::move(key)] = now;
        pending.push_back(std::move(detection));
      }
    }
    const auto now = platform::ClockSource::Current().SteadyNow();
    if (!pending.empty() && (pending.size() >= kBatchSize || now - lastFlush > kFlushInterval)) deliver();
  }
  if (!pending.empty()) deliver();
  running_ = false;
}

}  // namespace quill
