#include "platform/dns_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dns_wire.h"
#include "platform/ip_adapters.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace quill::platform {

struct DnsQueryCancel::State {
  UniqueFd cancelEvent;
};

namespace {

constexpr std::chrono::milliseconds kResendAfter{1000};
constexpr std::chrono::milliseconds kGiveUpAfter{3000};
constexpr std::size_t kMaxReplySize = 65535;

bool IsLoopback(const AdapterAddress& server) {
  if (server.family == kAfInet) return server.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return server.family == kAfInet6 && server.bytes == kIpv6Loopback;
}

std::vector<AdapterAddress> LoopbackServers(std::uint32_t interfaceIndex) {
  std::uint32_t size = UINT32_MAX;
  std::vector<AdapterAddresses> adapters;
  const std::uint32_t flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                              GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::vector<AdapterAddress> servers;
  if (GetAdaptersAddresses(kAfUnspec, flags, &size, &adapters) != ERROR_SUCCESS) return servers;
  for (const AdapterAddresses& adapter : adapters) {
    if (adapter.operStatus != IfOperStatus::Up) continue;
    if (interfaceIndex != 0 && adapter.ifIndex != interfaceIndex) continue;
    for (const AdapterAddress& server : adapter.dnsServers) {
      if (IsLoopback(server)) servers.push_back(server);
    }
  }
  return servers;
}

std::optional<std::string> AsciiName(std::u16string_view name) {
  std::string out;
  for (const char16_t unit : name) {
    if (unit < u'!' || unit > u'~') return std::nullopt;
    out += static_cast<char>(unit);
  }
  return out;
}

UniqueFd ConnectedSocket(const AdapterAddress& server) {
  const std::uint16_t port = server.port == 0 ? 53 : server.port;
  if (server.family == kAfInet) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, server.bytes.data(), 4);
    if (!fd.IsValid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
  }
  UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  std::memcpy(&address.sin6_addr, server.bytes.data(), 16);
  if (!fd.IsValid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

Win32Error StatusOfCode(std::uint8_t responseCode) {
  return responseCode == 0 ? ERROR_SUCCESS : 9000u + responseCode;
}

// The result a reply gives, or nothing when it answers another query.
std::optional<DnsQueryResult> ResultOfReply(std::span<const std::uint8_t> bytes, std::uint16_t id,
                                            std::string_view name, std::uint16_t type) {
  const std::optional<DnsReply> reply = ParseDnsReply(bytes);
  DnsQueryResult result;
  if (!reply) {
    // A broken message with our id is the server's answer; anything else
    // is noise on the port.
    if (bytes.size() < 2 || (bytes[0] << 8 | bytes[1]) != id) return std::nullopt;
    result.queryStatus = DNS_ERROR_BAD_PACKET;
    return result;
  }
  if (reply->id != id || reply->questionNames.size() != 1 || reply->questionTypes[0] != type ||
      AsciiLower(reply->questionNames[0]) != AsciiLower(name)) {
    return std::nullopt;
  }
  result.queryStatus = StatusOfCode(reply->responseCode);
  if (result.queryStatus != ERROR_SUCCESS) return result;
  for (const DnsAnswer& answer : reply->answers) {
    if (answer.type != type && answer.type != DNS_TYPE_CNAME) continue;
    result.queryRecords.push_back(DnsRecord{Utf8ToUtf16(answer.name), answer.type, answer.ttl,
                                            Utf8ToUtf16(answer.ptrName)});
  }
  if (result.queryRecords.empty()) result.queryStatus = DNS_INFO_NO_RECORDS;
  return result;
}

struct QueryJob {
  std::shared_ptr<DnsQueryCancel::State> state;
  std::vector<AdapterAddress> servers;
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t id = 0;
  DnsQueryCompletionRoutine completion = nullptr;
  void* context = nullptr;
};

DnsQueryResult RunQuery(const QueryJob& job) {
  DnsQueryResult result;
  const std::vector<std::uint8_t> query = *BuildDnsQuery(job.id, job.name, job.type);
  std::vector<UniqueFd> sockets;
  for (const AdapterAddress& server : job.servers) {
    UniqueFd fd = ConnectedSocket(server);
    if (fd.IsValid()) sockets.push_back(std::move(fd));
  }
  const auto sendAll = [&] {
    for (const UniqueFd& fd : sockets) (void)::send(fd.Get(), query.data(), query.size(), MSG_NOSIGNAL);
  };
  sendAll();
  std::vector<pollfd> polled;
  polled.push_back(pollfd{job.state->cancelEvent.Get(), POLLIN, 0});
  for (const UniqueFd& fd : sockets) polled.push_back(pollfd{fd.Get(), POLLIN, 0});

  const auto start = std::chrono::steady_clock::now();
  bool resent = false;
  std::vector<std::uint8_t> buffer(kMaxReplySize);
  for (;;) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= kGiveUpAfter) {
      result.queryStatus = ERROR_TIMEOUT;
      return result;
    }
    if (!resent && elapsed >= kResendAfter) {
      sendAll();
      resent = true;
    }
    const auto nextStep = (resent ? kGiveUpAfter : kResendAfter) - elapsed;
    const int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextStep).count());
    for (pollfd& entry : polled) entry.revents = 0;
    if (::poll(polled.data(), polled.size(), std::max(waitMs, 1)) < 0 && errno != EINTR) {
      result.queryStatus = ERROR_GEN_FAILURE;
      return result;
    }
    if (polled[0].revents != 0) {
      result.queryStatus = ERROR_CANCELLED;
      return result;
    }
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      // Errors (a closed port answers with ICMP) are taken off the socket
      // and count as silence.
      const ssize_t got = ::recv(polled[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got <= 0) continue;
      std::optional<DnsQueryResult> answer =
          ResultOfReply(std::span(buffer.data(), static_cast<std::size_t>(got)), job.id, job.name, job.type);
      if (answer) return std::move(*answer);
    }
  }
}

}  // namespace

Win32Error DnsQueryEx(const DnsQueryRequest& request, DnsQueryResult*, DnsQueryCancel* cancel) {
  if (request.version != DNS_QUERY_REQUEST_VERSION1 || request.completionRoutine == nullptr || cancel == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  QueryJob job;
  const std::optional<std::string> name = AsciiName(request.queryName);
  if (!name || !BuildDnsQuery(0, *name, request.queryType)) return DNS_ERROR_INVALID_NAME;
  job.name = *name;
  job.type = request.queryType;
  job.id = static_cast<std::uint16_t>(std::random_device{}());
  job.servers = LoopbackServers(request.interfaceIndex);
  job.completion = request.completionRoutine;
  job.context = request.queryContext;
  job.state = std::make_shared<DnsQueryCancel::State>();
  job.state->cancelEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!job.state->cancelEvent.IsValid()) return ERROR_NO_SYSTEM_RESOURCES;
  if (job.servers.empty()) return DNS_ERROR_NO_DNS_SERVERS;
  cancel->state = job.state;
  try {
    std::thread([job = std::move(job)] {
      DnsQueryResult result = RunQuery(job);
      job.completion(job.context, &result);
    }).detach();
  } catch (const std::system_error&) {
    cancel->state.reset();
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  return DNS_REQUEST_PENDING;
}

Win32Error DnsCancelQuery(DnsQueryCancel* cancel) {
  if (cancel == nullptr || !cancel->state) return ERROR_INVALID_PARAMETER;
  const std::uint64_t one = 1;
  (void)::write(cancel->state->cancelEvent.Get(), &one, sizeof one);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
