#include "platform/icmp_echo.h"

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/hex.h"
#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/local_network.h"
#include "platform/unique_fd.h"

namespace quill::platform {
namespace {

namespace hp = host_protocol;
using Clock = std::chrono::steady_clock;

thread_local std::uint32_t tLastError = 0;
std::atomic<IcmpHandle> gNextHandle{0x200};

// One handle stands for nothing but itself: handles are not tracked, so
// closing one twice is not caught.
// FIXME: a handle table would make a send on a closed handle fail.
constexpr IcmpHandle kFirstHandle = 0x200;

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// A real echo over a raw socket; loopback and test namespaces only.
IcmpEchoAnswer RealEcho(const Ipv4Address& destination, const std::vector<std::uint8_t>& payload,
                        std::uint32_t timeoutMs, bool* refused) {
  *refused = !(destination[0] == 127 || (destination[0] == 10 && destination[1] == 77));
  if (*refused) return {};
  UniqueFd fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.IsValid()) {
    *refused = true;
    return {};
  }
  static std::atomic<std::uint16_t> sequence{1};
  const std::uint16_t id = static_cast<std::uint16_t>(getpid());
  const std::uint16_t seq = sequence.fetch_add(1);
  std::vector<std::uint8_t> packet(8 + payload.size());
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq);
  std::memcpy(packet.data() + 8, payload.data(), payload.size());
  const std::uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, destination.data(), 4);
  if (sendto(fd.Get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t reply[1500];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd.Get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd.Get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 20) continue;
    const std::size_t header = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
    if (header < 20 || static_cast<std::size_t>(n) < header + 8) continue;
    const std::uint8_t* icmp = reply + header;
    if (std::memcmp(&from.sin_addr, destination.data(), 4) != 0 || icmp[0] != ICMP_ECHOREPLY ||
        (icmp[4] << 8 | icmp[5]) != id || (icmp[6] << 8 | icmp[7]) != seq) {
      continue;
    }
    return IcmpEchoAnswer{true, reply[8]};
  }
}

IcmpEchoAnswer MachineEcho(const Ipv4Address& destination, const std::vector<std::uint8_t>& payload, bool* refused) {
  nlohmann::json reply;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", destination[0], destination[1], destination[2], destination[3]);
  const nlohmann::json request{{"op", "icmpEcho"}, {"id", 1}, {"address", text}, {"data", BytesToHex(payload)}};
  if (hp::AskHostOnce(hp::HostSocketPathFromEnvironment(), request, &reply) != 0) {
    *refused = true;
    return {};
  }
  const auto ttl = reply.find("ttl");
  if (reply.value("answered", false) && ttl != reply.end() && ttl->is_number_unsigned() && ttl->get<std::uint64_t>() <= 255) {
    return IcmpEchoAnswer{true, static_cast<std::uint8_t>(ttl->get<std::uint64_t>())};
  }
  return {};
}

}  // namespace

IcmpHandle IcmpCreateFile() { return gNextHandle.fetch_add(4); }

bool IcmpCloseHandle(IcmpHandle handle) { return handle != kInvalidIcmpHandle && handle >= kFirstHandle; }

std::uint32_t IcmpSendEcho(IcmpHandle handle, std::array<std::uint8_t, 4> destination, const void* request,
                           std::uint16_t requestSize, const IpOptionInformation* options, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs) {
  (void)options;  // the echo leaves with default options either way
  if (handle == kInvalidIcmpHandle || handle < kFirstHandle || (request == nullptr && requestSize != 0) ||
      replyBuffer == nullptr) {
    tLastError = IP_GENERAL_FAILURE;
    return 0;
  }
  if (replySize < sizeof(IcmpEchoReply) + requestSize + 8) {
    tLastError = IP_BUF_TOO_SMALL;
    return 0;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(request);
  const std::vector<std::uint8_t> payload(bytes, bytes + requestSize);
  const auto started = Clock::now();
  bool refused = false;
  IcmpEchoAnswer answer;
  if (LocalNetwork* network = InstalledLocalNetwork()) {
    answer = network->Echo(destination, payload);
  } else if (!hp::HostSocketPathFromEnvironment().empty()) {
    answer = MachineEcho(destination, payload, &refused);
  } else {
    answer = RealEcho(destination, payload, timeoutMs, &refused);
  }
  if (!answer.answered) {
    tLastError = refused ? IP_GENERAL_FAILURE : IP_REQ_TIMED_OUT;
    return 0;
  }
  auto* reply = static_cast<IcmpEchoReply*>(replyBuffer);
  *reply = IcmpEchoReply{};
  std::memcpy(&reply->Address, destination.data(), 4);
  reply->Status = IP_SUCCESS;
  reply->RoundTripTime = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  reply->DataSize = requestSize;
  reply->Data = static_cast<std::uint8_t*>(replyBuffer) + sizeof(IcmpEchoReply);
  std::memcpy(reply->Data, payload.data(), payload.size());
  reply->Options.Ttl = answer.ttl;
  tLastError = 0;
  return 1;
}

std::uint32_t LastIcmpError() { return tLastError; }

}  // namespace quill::platform
