#include "discovery/ssdp_search.h"

#include <array>

#include "discovery/device_description_fetch.h"
#include "discovery/active_discovery.h"
#include "discovery/discovery_text.h"
#include "discovery/multicast_sweep.h"

namespace quill {
namespace {

constexpr std::string_view kSearch =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 1\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";
static_assert(kSearch.size() == 94);

// Devices may wait up to MX seconds before they answer; the extra quarter
// second covers their send and the way back.
constexpr std::chrono::milliseconds kListenAtLeast{1000 + 250};
constexpr std::size_t kSsdpBufferSize = 2048;

constexpr std::array<std::string_view, 4> kHeaderNames = {"location", "server", "st", "usn"};
constexpr std::array<std::string_view, 5> kDescriptionFields = {"friendlyName", "manufacturer", "modelName",
                                                                 "modelNumber", "deviceType"};

}  // namespace

std::string_view SsdpSearchRequest() { return kSearch; }

std::optional<LocalDeviceDetection> ReadSsdpAnswer(std::span<const std::uint8_t> datagram,
                                                   const platform::Ipv4Endpoint& from,
                                                   std::chrono::system_clock::time_point now) {
  const auto headers =
      ParseHttpHeaders(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  LocalDeviceDetection record = MakeSweepDetection(now, "ssdp", from, 1900, "ssdp");
  AppendHeaderMetadata(record, headers, kHeaderNames, "ssdp");
  if (record.metadata.empty()) return std::nullopt;
  return record;
}

std::vector<LocalDeviceDetection> SearchSsdp(std::chrono::system_clock::time_point now, int timeoutMs,
                                             bool fetchDescriptions) {
  std::vector<LocalDeviceDetection> records;
  MulticastSweepRequest sweep;
  sweep.group = platform::Ipv4Endpoint{{239, 255, 255, 250}, 1900};
  sweep.request = std::span(reinterpret_cast<const std::uint8_t*>(kSearch.data()), kSearch.size());
  sweep.bufferSize = kSsdpBufferSize;
  sweep.timeoutMs = timeoutMs;
  sweep.listenAtLeast = kListenAtLeast;
  RunMulticastSweep(sweep, [&](std::span<const std::uint8_t> datagram, const platform::Ipv4Endpoint& from) {
    auto record = ReadSsdpAnswer(datagram, from, now);
    if (!record) return SweepStep::Continue;
    if (fetchDescriptions) {
      const auto location = std::find_if(record->metadata.begin(), record->metadata.end(),
                                         [](const LocalDeviceMetadataFact& fact) { return fact.key == "location"; });
      if (location != record->metadata.end()) {
        if (const auto body = FetchDeviceDescription(location->value, DottedAddress(from), timeoutMs)) {
          for (std::string_view field : kDescriptionFields) AppendDescriptionField(*record, *body, field);
        }
      }
    }
    records.push_back(std::move(*record));
    return records.size() >= kMaxSweepRecords ? SweepStep::Stop : SweepStep::Continue;
  });
  return records;
}

}  // namespace quill
