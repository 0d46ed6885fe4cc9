#include "discovery/ws_discovery_probe.h"

#include <random>

#include <fmt/format.h>

#include "discovery/active_discovery.h"
#include "discovery/discovery_text.h"
#include "discovery/multicast_sweep.h"

namespace quill {
namespace {

constexpr std::string_view kProbeHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
    "<a:MessageID>";
constexpr std::string_view kProbeTail =
    "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>"
    "<s:Body><d:Probe /></s:Body></s:Envelope>";
constexpr std::size_t kMessageIdLength = 45;  // urn:uuid: and 36
static_assert(kProbeHead.size() + kMessageIdLength + kProbeTail.size() == 482);

constexpr std::size_t kWsDiscoveryBufferSize = 4096;

}  // namespace

std::string NewProbeMessageId() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t high = random();
  const std::uint64_t low = random();
  return fmt::format("urn:uuid:{:08x}-{:04x}-4{:03x}-{:x}{:03x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFF, 8 | ((low >> 62) & 0x3), (low >> 48) & 0xFFF, low & 0xFFFFFFFFFFFFULL);
}

std::string WsDiscoveryProbeMessage(std::string_view messageId) {
  std::string message;
  message.reserve(kProbeHead.size() + messageId.size() + kProbeTail.size());
  message.append(kProbeHead).append(messageId).append(kProbeTail);
  return message;
}

std::optional<LocalDeviceDetection> ReadWsDiscoveryAnswer(std::span<const std::uint8_t> datagram,
                                                          const platform::Ipv4Endpoint& from,
                                                          std::chrono::system_clock::time_point now) {
  LocalDeviceDetection record = MakeSweepDetection(now, "wsDiscovery", from, 3702, "ws-discovery");
  ParseWsDiscoveryMetadata(record,
                           std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  if (record.metadata.empty()) return std::nullopt;
  return record;
}

std::vector<LocalDeviceDetection> ProbeWsDiscovery(std::chrono::system_clock::time_point now, int timeoutMs) {
  const std::string probe = WsDiscoveryProbeMessage(NewProbeMessageId());
  std::vector<LocalDeviceDetection> records;
  MulticastSweepRequest sweep;
  sweep.group = platform::Ipv4Endpoint{{239, 255, 255, 250}, 3702};
  sweep.request = std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size());
  sweep.bufferSize = kWsDiscoveryBufferSize;
  sweep.timeoutMs = timeoutMs;
  sweep.multicastTtl = 1;
  RunMulticastSweep(sweep, [&](std::span<const std::uint8_t> datagram, const platform::Ipv4Endpoint& from) {
    if (auto record = ReadWsDiscoveryAnswer(datagram, from, now)) records.push_back(std::move(*record));
    return records.size() >= kMaxSweepRecords ? SweepStep::Stop : SweepStep::Continue;
  });
  return records;
}

}  // namespace quill
